#include "launch/feature_block.h"

#include "common/efi/protocol.h"
#include "common/efi/variable.h"
#include "common/mem.h"
#include "common/platform.h"
#include "common/uefi/quillon_launch.h"
#include "common/uefi/system_table.h"
#include "launch/state.h"

namespace launch {

void EFIAPI capture_feature_block(EFI_EVENT, void*) {
  const PLATFORM_FEATURE_BLOCK* block = efi::locate<PLATFORM_FEATURE_BLOCK>();
  if (block == nullptr) return;
  // The earlier copy goes first: a failed allocation leaves no copy at all.
  platform::free_pool(state.feature_block);
  state.feature_block = static_cast<UINT8*>(platform::allocate_zero_pool(PLATFORM_FEATURE_BLOCK_SIZE));
  if (state.feature_block != nullptr) mem::copy(state.feature_block, block->Bytes, PLATFORM_FEATURE_BLOCK_SIZE);
}

void capture_or_await_feature_block() {
  PLATFORM_FEATURE_BLOCK* block = nullptr;
  if (!EFI_ERROR(efi::locate(&block))) {
    // The callback uses neither argument, so it can be called directly with nulls.
    capture_feature_block(nullptr, nullptr);
    return;
  }
  state.feature_arrival = nullptr;
  if (EFI_ERROR(platform::bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, capture_feature_block, nullptr,
                                            &state.feature_arrival))) {
    state.feature_arrival = nullptr;
    return;
  }
  // The result of the registration is not tested.
  (void)platform::bs()->RegisterProtocolNotify(&PLATFORM_FEATURE_PROTOCOL_GUID, state.feature_arrival,
                                               &state.feature_registration);
}

bool feature_flags(UINT8* flags) {
  if (state.feature_block == nullptr) return false;
  *flags = state.feature_block[PLATFORM_FEATURE_FLAGS_OFFSET];
  return true;
}

void withdraw_boot_next_if_requested() {
  constexpr UINT8 kBoth = QUILLON_LAUNCH_FLAG | QUILLON_CONSOLE_LOCKOUT_FLAG;
  UINT8 flags = 0;
  // Both bits must be set; one flag alone leaves "BootNext" in place.
  if (!feature_flags(&flags) || (flags & kBoth) != kBoth) return;
  UINT8 value[8];
  UINTN size = 0;
  // The value read is not used: the read only shows that there is a variable to delete. The write
  // below deletes it by passing a size of zero.
  if (EFI_ERROR(efi::read_variable_into(u"BootNext", EFI_GLOBAL_VARIABLE, value, sizeof value, &size))) return;
  // The result of the delete is not used.
  (void)platform::rt()->SetVariable(u"BootNext", &EFI_GLOBAL_VARIABLE, 7, 0, nullptr);
}

}  // namespace launch
