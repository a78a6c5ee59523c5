// What this driver knows of the root ports on bus 0 of root bridge 0, in one
// table: which devices are root ports of which kind, and where the four processor
// root ports are. The padding policy, the share computation and the root
// hot-plug controller list all ask it.
#pragma once

#include "common/uefi/base.h"

namespace hotplug {

enum PortKind : UINT8 {
  kPortKindNone = 0,
  kPortKindChipset = 1,
  kPortKindProcessor = 2,
  kPortKindDevice7 = 0x80,
};

// The kind of the bus-0 device `device`: processor root ports at devices 1 and 6,
// device-7 ports at device 7, chipset root ports at devices 27, 28 and 29.
[[nodiscard]] PortKind root_port_kind(UINT8 device);

struct PortLocation {
  UINT8 device;
  UINT8 function;
};
// Processor root port k (k = 0..3): 00:01.0, 00:01.1, 00:01.2, 00:06.0.
constexpr unsigned kProcessorRootPorts = 4;
constexpr PortLocation kProcessorPorts[kProcessorRootPorts] = {{1, 0}, {1, 1}, {1, 2}, {6, 0}};

}  // namespace hotplug
