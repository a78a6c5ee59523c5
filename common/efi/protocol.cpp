/*
 * Wraps HandleProtocol and LocateProtocol so that an error yields nullptr whatever the service
 * left in the out pointer; the status travels separately because a successful lookup may also give
 * a NULL interface.
 */
#include "common/efi/protocol.h"

namespace efi {

void* handle_protocol(EFI_HANDLE handle, const EFI_GUID& protocol, EFI_STATUS* status) {
  void* interface = nullptr;
  const EFI_STATUS result = platform::bs()->HandleProtocol(handle, &protocol, &interface);
  if (status != nullptr) *status = result;
  return EFI_ERROR(result) ? nullptr : interface;
}

void* locate_protocol(const EFI_GUID& protocol, EFI_STATUS* status) {
  void* interface = nullptr;
  const EFI_STATUS result = platform::bs()->LocateProtocol(&protocol, nullptr, &interface);
  if (status != nullptr) *status = result;
  return EFI_ERROR(result) ? nullptr : interface;
}

}  // namespace efi
