// What the three pages share: reading the report's members without trusting
// their shape, the page frame with its style sheet, and the PCI tree picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/dxe-host/core/json.h"

namespace dxe_host::html {

// Members of a report read defensively: a missing member or one of another
// type reads as empty, 0 or false, so a page never fails on its report.
std::string text_of(const json::Value& v, const std::string& key);
uint64_t number_of(const json::Value& v, const std::string& key);
bool flag_of(const json::Value& v, const std::string& key);
const std::vector<json::Value>& items_of(const json::Value& v, const std::string& key);
const json::Value& member_of(const json::Value& v, const std::string& key);

// The whole page: title, a line under it, and the body's sections.
std::string page(const std::string& title, const std::string& subtitle, const std::string& body);
// A section with a heading.
std::string section(const std::string& heading, const std::string& content);
// A list of warnings, or nothing.
std::string warnings_list(const json::Value& report);

// A table cell listing the image execution information records of a report
// member ("records": action, its name, the image's path, the signature data).
std::string records_cell(const json::Value& holder);

// A size in its largest whole unit: 1048576 bytes as "1 MB", 0 as "0".
std::string size_text(uint64_t bytes);

// One bridge of a PCI tree.
struct PciRow {
  std::string label;  // "00:1C.0", or the last node of a device path
  std::string title;  // shown on pointing at the row: the device path
  std::string kind;   // "root port, hot-plug slot"
  unsigned depth = 0;
  bool asked = false;
  bool padded = false;                                       // a padding answer was decoded
  uint64_t buses = 0, memory = 0, prefetchable = 0, io = 0;  // memory sizes in bytes
  std::string status;                                        // of GetResourcePadding when asked
};
// The tree as SVG: a row per bridge, indented by depth, and per resource a
// bar whose length is the value over the largest value of that resource.
std::string pci_tree_svg(const std::vector<PciRow>& rows);
// The kind of a bridge of enumerate_config_space in words: "root port,
// hot-plug slot", "switch downstream port", "bridge without PCI Express capability".
std::string port_kind(const json::Value& bridge);
// Rows from the "bridges" of enumerate_config_space (or a padding report's "ports").
std::vector<PciRow> rows_from_bridges(const std::vector<json::Value>& bridges);
// Rows from the "padding" answers of hotplug.enumerate (paths only: depth from the path).
std::vector<PciRow> rows_from_answers(const std::vector<json::Value>& answers);

}  // namespace dxe_host::html
