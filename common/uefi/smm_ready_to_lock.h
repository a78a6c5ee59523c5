// EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL (PI specification, volume 4): a marker
// protocol with no members, installed when SMM is about to be locked.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/protocol_guid.h"

constexpr EFI_GUID EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID = {
    0x60FF8964, 0xE906, 0x41D0, {0xAF, 0xED, 0xF2, 0x41, 0xE9, 0x74, 0xE0, 0x8E}};

// No members: only whether it is installed matters.
struct EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL;

EFI_PROTOCOL_GUID_OF(EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL, EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID)
