// Locate-on-path: the handle on a device path that carries a protocol, the part
// of the path behind that handle's own path, and the protocol's interface (which
// the handle may carry as NULL).
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/device_path.h"
#include "common/uefi/protocol_guid.h"

namespace security {

template <typename Protocol>
struct Located {
  EFI_HANDLE handle;
  const EFI_DEVICE_PATH_PROTOCOL* remaining;
  Protocol* interface;
};

// False when LocateDevicePath or HandleProtocol fails.
[[nodiscard]] bool locate_on_path(const EFI_GUID& protocol, const EFI_DEVICE_PATH_PROTOCOL* path, Located<void>* out);

// The same, with the GUID and the interface type of the protocol's binding.
template <typename Protocol>
[[nodiscard]] bool locate_on_path(const EFI_DEVICE_PATH_PROTOCOL* path, Located<Protocol>* out) {
  Located<void> found;
  if (!locate_on_path(efi::ProtocolGuid<Protocol>::guid, path, &found)) return false;
  *out = Located<Protocol>{found.handle, found.remaining, static_cast<Protocol*>(found.interface)};
  return true;
}

}  // namespace security
