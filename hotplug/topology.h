// The PCI topology as the share computation sees it: the port above a bus, and a
// one-time survey of the bridges on a bus.
#pragma once

#include "common/uefi/base.h"
#include "hotplug/state.h"

namespace hotplug {

// The root port or switch downstream port above `bus`, passing through switch
// upstream ports, as a PCI address (root bridge bit 32, bus, device, function).
// One scan of buses 0-255 per hop; false when no bridge leads to the bus.
[[nodiscard]] bool find_parent_port(UINT8 root_bridge, UINT8 bus, UINT64* address);

// The survey record of a bus: written at its first survey, then reused. When the
// table is full the bus is surveyed into `scratch`, which is returned instead.
const SurveyRecord& survey_bus(UINT8 root_bridge, UINT8 bus, SurveyRecord* scratch);

// True when the record names the device of `address` as the last hot-plug bridge.
[[nodiscard]] bool is_last_hot_plug(const SurveyRecord& record, UINT64 address);

}  // namespace hotplug
