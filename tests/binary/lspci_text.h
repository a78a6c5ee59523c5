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

// A hot-plug root port at 00:1c.0 (port number 1, PCI Express capability at
// 0x40, a hot-plug slot) and the twelve-port chipset's LPC bridge; `lines` 4
// gives what `lspci -x` prints for a user who is not root.
inline std::string hotplug_root_port_and_lpc(unsigned lines = 16) {
  return function("00:1c.0",
                  {{0x00, 0x86},
                   {0x01, 0x80},
                   {0x02, 0x38},
                   {0x03, 0x7A},
                   {0x06, 0x10},
                   {0x0A, 0x04},
                   {0x0B, 0x06},
                   {0x0E, 0x01},
                   {0x19, 0x01},
                   {0x1A, 0x01},
                   {0x34, 0x40},
                   {0x40, 0x10},
                   {0x42, 0x42},
                   {0x43, 0x01},
                   {0x4F, 0x01},
                   {0x54, 0x40}},
                  lines) +
         function("00:1f.0", {{0x00, 0x86}, {0x01, 0x80}, {0x02, 0x85}, {0x03, 0x51}, {0x0A, 0x01}, {0x0B, 0x06}},
                  lines);
}

}  // namespace lspci_text
