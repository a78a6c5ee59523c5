// The system-preparation application the boot driver registers a SysPrep option
// for: the firmware file of that name in a firmware volume.
#pragma once

#include "common/uefi/base.h"

namespace preparation_application {

constexpr EFI_GUID kFileGuid = {0x658D56F0, 0x4364, 0x4721, {0xB7, 0x0E, 0x73, 0x2D, 0xDC, 0x8A, 0x27, 0x71}};

}  // namespace preparation_application
