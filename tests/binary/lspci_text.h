// `lspci -xxx` text of one function for the configuration dump tests: its
// header line, then 16 bytes a line (16 lines, 256 bytes; 4 lines give the 64
// bytes `lspci -x` prints).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace lspci_text {

inline std::string function(const char* address, const std::vector<std::pair<unsigned, uint8_t>>& bytes,
                            unsigned lines = 16) {
  std::vector<uint8_t> config(256, 0);
  for (const auto& [offset, value] : bytes) config[offset] = value;
  std::string out = std::string(address) + " PCI bridge: Vendor Device\n";
  char part[8];
  for (unsigned line = 0; line < lines && line < 16; ++line) {
    std::snprintf(part, sizeof part, "%02x:", line * 16);
    out += part;
    for (unsigned b = 0; b < 16; ++b) {
      std::snprintf(part, sizeof part, " %02x", config[line * 16 + b]);
      out += part;
    }
    out += "\n";
  }
  return out + "\n";
}

}  // namespace lspci_text
