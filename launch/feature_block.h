// The platform feature block: a private copy of the 13 bytes the platform
// feature protocol designates, taken at entry or when the protocol arrives.
#pragma once

#include "common/uefi/base.h"

namespace launch {

// Takes the copy now when the protocol is there, otherwise waits for it.
void capture_or_await_feature_block();
// Copies the block when the protocol can be located, in place of an earlier copy;
// a failed allocation leaves no copy.
void EFIAPI capture_feature_block(EFI_EVENT event, void* context);
// Byte 7 of the current copy; false when there is none.
[[nodiscard]] bool feature_flags(UINT8* flags);
// Deletes a pending "BootNext" when the copy has both the launch and the
// console lock-out flags.
void withdraw_boot_next_if_requested();

}  // namespace launch
