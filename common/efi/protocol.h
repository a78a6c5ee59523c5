// Protocol lookups by interface type: the GUID comes from the type's binding in
// common/uefi (EFI_PROTOCOL_GUID_OF), so a lookup cannot pair a record with the
// wrong GUID, and no driver casts the void* of HandleProtocol itself.
#pragma once

#include "common/platform.h"
#include "common/uefi/base.h"
#include "common/uefi/protocol_guid.h"
#include "common/uefi/system_table.h"

namespace efi {

// The interface of `Protocol` on `handle` (HandleProtocol), or nullptr when the
// handle does not carry it.
template <typename Protocol>
[[nodiscard]] Protocol* protocol_of(EFI_HANDLE handle) {
  void* interface = nullptr;
  if (EFI_ERROR(platform::bs()->HandleProtocol(handle, &ProtocolGuid<Protocol>::guid, &interface))) return nullptr;
  return static_cast<Protocol*>(interface);
}

// True when `handle` carries `Protocol`, whatever its interface pointer (marker
// protocols may have none).
template <typename Protocol>
[[nodiscard]] bool carries(EFI_HANDLE handle) {
  void* interface = nullptr;
  return !EFI_ERROR(platform::bs()->HandleProtocol(handle, &ProtocolGuid<Protocol>::guid, &interface));
}

// The first installed interface of `Protocol` (LocateProtocol), or nullptr when
// none is installed.
template <typename Protocol>
[[nodiscard]] Protocol* locate() {
  void* interface = nullptr;
  if (EFI_ERROR(platform::bs()->LocateProtocol(&ProtocolGuid<Protocol>::guid, nullptr, &interface))) return nullptr;
  return static_cast<Protocol*>(interface);
}

// LocateProtocol with its status, for callers that tell "not installed" from "installed
// with a NULL interface": *interface is nullptr on an error.
template <typename Protocol>
[[nodiscard]] EFI_STATUS locate(Protocol** interface) {
  void* found = nullptr;
  const EFI_STATUS status = platform::bs()->LocateProtocol(&ProtocolGuid<Protocol>::guid, nullptr, &found);
  *interface = EFI_ERROR(status) ? nullptr : static_cast<Protocol*>(found);
  return status;
}

}  // namespace efi
