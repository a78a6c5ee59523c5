// Image origin classification: where an image's device path says it comes from.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/device_path.h"

namespace security {

constexpr UINT32 kOriginUnknown = 0;
constexpr UINT32 kOriginFirmwareVolume = 1;
constexpr UINT32 kOriginOptionRom = 2;
constexpr UINT32 kOriginRemovableMedia = 3;
constexpr UINT32 kOriginFixedMedia = 4;

// The origin of an image with this device path (not NULL).
UINT32 image_origin(const EFI_DEVICE_PATH_PROTOCOL* file);
// The same with the path's bytes bounded by `limit`: a walk never reads past it.
UINT32 image_origin(const EFI_DEVICE_PATH_PROTOCOL* file, UINTN limit);

}  // namespace security
