// Locate-on-path: the handle on a device path that carries a protocol, the part
// of the path behind that handle's own path, and the protocol's interface.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/device_path.h"

namespace security {

struct Located {
  EFI_HANDLE handle;
  const EFI_DEVICE_PATH_PROTOCOL* remaining;
  void* interface;
};

// False when LocateDevicePath or HandleProtocol fails.
bool locate_on_path(const EFI_GUID& protocol, const EFI_DEVICE_PATH_PROTOCOL* path, Located* out);

}  // namespace security
