// EFI_TCG_PROTOCOL (TCG EFI Protocol Specification, TPM 1.2). The drivers only
// learn whether it is installed; its members are never called.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/protocol_guid.h"

constexpr EFI_GUID EFI_TCG_PROTOCOL_GUID = {
    0xF541796D, 0xA62E, 0x4954, {0xA7, 0x75, 0x95, 0x84, 0xF6, 0x1B, 0x9C, 0xDD}};

// Never dereferenced: only whether it is installed matters.
struct EFI_TCG_PROTOCOL;

EFI_PROTOCOL_GUID_OF(EFI_TCG_PROTOCOL, EFI_TCG_PROTOCOL_GUID)
