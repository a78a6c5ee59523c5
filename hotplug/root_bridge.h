// The root bridge a controller sits under, from the text form of its device path.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/device_path.h"

namespace hotplug {

// Sets bit 32 of *address for a path beginning "PciRoot(0x1)", clears it for
// "PciRoot(0x0)", leaves it otherwise. EFI_OUT_OF_RESOURCES when the path cannot
// be converted to text (a NULL path included).
[[nodiscard]] EFI_STATUS apply_root_bridge_bit(const EFI_DEVICE_PATH_PROTOCOL* path, UINT64* address);

}  // namespace hotplug
