#include "security/locate.h"

#include "common/platform.h"

namespace security {

bool locate_on_path(const EFI_GUID& protocol, const EFI_DEVICE_PATH_PROTOCOL* path, Located<void>* out) {
  // LocateDevicePath only moves the pointer; the path itself is not written.
  auto* remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
  EFI_HANDLE handle = nullptr;
  if (EFI_ERROR(platform::bs()->LocateDevicePath(&protocol, &remaining, &handle))) return false;
  void* interface = nullptr;
  if (EFI_ERROR(platform::bs()->HandleProtocol(handle, &protocol, &interface))) return false;
  *out = Located<void>{handle, remaining, interface};
  return true;
}

}  // namespace security
