// PCI configuration space captured on a real machine, read into the simulated
// platform: the text of `lspci -xxxx` (or -xxx, -x; with or without -D, -v), and
// the per-function files Linux exposes as /sys/bus/pci/devices/DDDD:BB:DD.F/config
// (a folder holding such folders or files named DDDD:BB:DD.F, or one file).
// Every input is read bounded; anything malformed is refused with its file, its
// line where it has lines, and the reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/hardware.h"

namespace sim::pci {

struct DumpedFunction {
  uint32_t segment = 0;  // PCI segment (domain); segments 0 and 1 have a configuration window
  uint8_t bus = 0;
  uint8_t device = 0;
  uint8_t function = 0;
  std::vector<uint8_t> bytes;  // from offset 0; 64, 256 or 4096 bytes as captured
  std::string source;          // "file:line" or "file"
};

// One `lspci -x...` text; `file` names it in messages.
bool parse_lspci(const std::string& text, const std::string& file, std::vector<DumpedFunction>* out,
                 std::string* error);
// A file or folder as above.
bool read_config_dump(const std::string& path, std::vector<DumpedFunction>* out, std::string* error);
// Maps each function at its configuration address (segment = root bridge).
void publish_dump(const std::vector<DumpedFunction>& functions, Hardware& hardware);

}  // namespace sim::pci
