// The report form shared by observers whose section is a list of lines: the
// lines for people, the same strings as a JSON array for machines.
#pragma once

#include <string>
#include <vector>

#include "tools/dxe-host/core/registry.h"

namespace dxe_host {

inline void report_lines(const std::vector<std::string>& lines, ReportSection& out) {
  if (lines.empty()) return;
  json::Value list = json::Value::array();
  for (const std::string& line : lines) {
    out.lines.push_back(line);
    list.push(json::Value::string(line));
  }
  out.value = std::move(list);
}

}  // namespace dxe_host
