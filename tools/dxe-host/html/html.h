// One self-contained HTML page per report (--html FILE on boot, padding and
// verify-image): inline CSS and SVG, no script, nothing fetched. Each page is
// drawn from the report's JSON object, so the page says what --json says:
//
//   boot_page      the boot timeline (a lane per driver, the events End of DXE,
//                  ReadyToBoot and SMM ready-to-lock, the halt), every step with
//                  its service calls, and the PCI tree of each enumeration
//   padding_page   the PCI tree with each port's padding drawn to scale
//   verify_page    the verdict table with reasons, records and digests
//
// Every text taken from the report (file, variable and step names, notes) is
// escaped, so no name can add markup or script to the page.
#pragma once

#include <string>

#include "tools/dxe-host/core/json.h"

namespace dxe_host::html {

// Text for an element or a quoted attribute: & < > " ' as entities.
std::string escape(const std::string& text);

std::string boot_page(const json::Value& report);
std::string padding_page(const json::Value& report);
std::string verify_page(const json::Value& report);

// Writes the page beside PATH and renames it into place; throws InputError
// naming the path when it cannot.
void write_page(const std::string& path, const std::string& page);

}  // namespace dxe_host::html
