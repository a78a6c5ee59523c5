// The chipset: its kind, from the device identifier at 00:1F.0, and where each
// chipset root port currently answers, from the sideband registers.
#pragma once

#include "common/uefi/base.h"
#include "hotplug/state.h"

namespace hotplug {

constexpr unsigned kChipsetRootPorts = 24;  // indices the platform can switch on

// A known kind is determined once; an unknown one is read again at the next use.
ChipsetKind chipset_kind();
// Device and function of chipset root port `index`; EFI_INVALID_PARAMETER for an
// unknown chipset or an index beyond its ports.
[[nodiscard]] EFI_STATUS chipset_root_port_location(UINT8 index, UINT8* device, UINT8* function);

}  // namespace hotplug
