// The root hot-plug controller list: bus-0 root ports reported to the PCI bus
// driver, built once by the driver entry.
#pragma once

#include "common/uefi/base.h"

namespace hotplug {

// Appends chipset, processor and device-7 root ports, in that order.
// EFI_OUT_OF_RESOURCES when a record cannot be allocated (those already appended
// stay); EFI_SUCCESS otherwise.
[[nodiscard]] EFI_STATUS build_root_hpc_list();

}  // namespace hotplug
