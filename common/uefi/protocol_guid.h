// Binds each protocol's interface record to its GUID, so that lookups by type
// (common/efi/protocol.h) cannot pair a record with the wrong GUID. Each protocol
// header names its own binding beside the GUID it spells.
#pragma once

#include "common/uefi/base.h"

namespace efi {

template <typename Protocol>
struct ProtocolGuid;  // no binding: not a protocol this tree knows

}  // namespace efi

// Names the GUID of an interface record: EFI_PROTOCOL_GUID_OF(EFI_USB_IO_PROTOCOL, EFI_USB_IO_PROTOCOL_GUID);
#define EFI_PROTOCOL_GUID_OF(Protocol, Guid)      \
  namespace efi {                                 \
  template <>                                     \
  struct ProtocolGuid<Protocol> {                 \
    static constexpr const EFI_GUID& guid = Guid; \
  };                                              \
  }
