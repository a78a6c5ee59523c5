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

// The image path of the request being dispatched and its origin, classified
// once by FileAuthentication; file is NULL outside a request.
struct RequestOrigin {
  const EFI_DEVICE_PATH_PROTOCOL* file;
  UINT32 origin;
};

// The origin handed on by the request in progress when `file` (not NULL) is
// its image path; otherwise the path is classified here.
UINT32 request_origin(const EFI_DEVICE_PATH_PROTOCOL* file);

}  // namespace security
