// Reads of PCI configuration space through the memory-mapped windows (root bridge
// 0 at 0xC0000000, root bridge 1 at 0xD0000000). Configuration space is only read.
#pragma once

#include "common/uefi/base.h"

namespace hotplug {

struct PciFunction {
  UINT8 root_bridge;
  UINT8 bus;
  UINT8 device;
  UINT8 function;
};

UINT8 config_read8(const PciFunction& f, UINT16 reg);
UINT16 config_read16(const PciFunction& f, UINT16 reg);
UINT32 config_read32(const PciFunction& f, UINT16 reg);
// A read of up to 4 bytes at any offset, split into naturally aligned accesses.
UINT32 config_read(const PciFunction& f, UINT16 reg, unsigned bytes);

[[nodiscard]] bool function_present(const PciFunction& f);
[[nodiscard]] bool is_bridge(const PciFunction& f);
// Offset of the PCI Express capability, 0 when there is none.
UINT16 express_capability(const PciFunction& f);
// Device/Port Type of a function with the PCI Express capability at `cap`.
UINT8 express_port_type(const PciFunction& f, UINT16 cap);

// Visits every present function of a bus in scan order: devices 0 to 31, functions
// 0 to 7; an absent function 0 skips the device. The visitor returns true to stop.
template <typename Visitor>
[[nodiscard]] bool for_each_function(UINT8 root_bridge, UINT8 bus, Visitor&& visit) {
  for (UINT8 device = 0; device < 32; ++device) {
    for (UINT8 function = 0; function < 8; ++function) {
      const PciFunction f = {root_bridge, bus, device, function};
      if (!function_present(f)) {
        if (function == 0) break;
        continue;
      }
      if (visit(f)) return true;
    }
  }
  return false;
}

}  // namespace hotplug
