// Protocol lookups by interface type: the GUID comes from the type's binding in
// common/uefi (EFI_PROTOCOL_GUID_OF), so a lookup cannot pair a record with the
// wrong GUID, and no driver casts the void* of HandleProtocol itself.
#pragma once

#include "common/platform.h"
#include "common/uefi/base.h"
#include "common/uefi/protocol_guid.h"
#include "common/uefi/system_table.h"

namespace efi {

// The untyped lookups the templates below use: the interface, or nullptr when
// the service fails (*status, when given, receives its status).
void* handle_protocol(EFI_HANDLE handle, const EFI_GUID& protocol, EFI_STATUS* status = nullptr);
void* locate_protocol(const EFI_GUID& protocol, EFI_STATUS* status = nullptr);

// The interface of `Protocol` on `handle` (HandleProtocol), or nullptr when the
// handle does not carry it.
template <typename Protocol>
[[nodiscard]] Protocol* protocol_of(EFI_HANDLE handle) {
  return static_cast<Protocol*>(handle_protocol(handle, ProtocolGuid<Protocol>::guid));
}

// True when `handle` carries `Protocol`, whatever its interface pointer (marker
// protocols may have none).
template <typename Protocol>
[[nodiscard]] bool carries(EFI_HANDLE handle) {
  EFI_STATUS status = EFI_SUCCESS;
  (void)handle_protocol(handle, ProtocolGuid<Protocol>::guid, &status);
  return !EFI_ERROR(status);
}

// The first installed interface of `Protocol` (LocateProtocol), or nullptr when
// none is installed.
template <typename Protocol>
[[nodiscard]] Protocol* locate() {
  return static_cast<Protocol*>(locate_protocol(ProtocolGuid<Protocol>::guid));
}

// LocateProtocol with its status, for callers that tell "not installed" from
// "installed with a NULL interface": *interface is nullptr on an error.
template <typename Protocol>
[[nodiscard]] EFI_STATUS locate(Protocol** interface) {
  EFI_STATUS status = EFI_SUCCESS;
  *interface = static_cast<Protocol*>(locate_protocol(ProtocolGuid<Protocol>::guid, &status));
  return status;
}

}  // namespace efi
