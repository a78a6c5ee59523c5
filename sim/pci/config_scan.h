// The PCI-to-PCI bridges that populated configuration space holds (a dump of a
// real machine, or raw bytes), found the way the PCI bus driver meets them: bus 0
// of each root bridge, then the secondary bus of every bridge, depth first. Each
// bus is scanned once, so secondary bus numbers that loop or repeat end the walk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/hardware.h"

namespace sim::pci {

struct ScannedBridge {
  uint8_t root_bridge, bus, device, function;
  uint8_t secondary;
  int port_type;              // Device/Port Type of the PCI Express capability; -1 without one
  bool hot_plug;              // Hot-Plug Capable in Slot Capabilities
  int depth;                  // 0 on bus 0
  std::vector<uint8_t> path;  // PciRoot(root bridge)/Pci(...)/.../Pci(device, function)
  std::string path_text;
  uint64_t address() const;  // HpcPciAddress form, without the root bridge bit
};

std::vector<ScannedBridge> scan_bridges(const Hardware& hardware);

}  // namespace sim::pci
