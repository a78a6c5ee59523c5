// The trusted firmware volume list: every firmware volume installed before
// ReadyToBoot is judged once; trusted ones are kept by handle.
#pragma once

#include "common/uefi/base.h"

namespace security {

constexpr UINTN kTrustedListGrowth = 10;
// How many parent steps (block protocol parent or volume HOB) a trust check follows.
constexpr UINTN kMaxParentDepth = 16;

// At start-up, after the descriptor table is loaded: the ReadyToBoot event that
// ends tracking, and the firmware volume notification that lists trusted volumes.
void start_trusted_volume_tracking();

[[nodiscard]] bool is_trusted_volume(EFI_HANDLE handle);
[[nodiscard]] bool volume_trust_check(EFI_HANDLE handle);
// A firmware volume whose device path ends in a volume node with this name, or nullptr.
EFI_HANDLE find_volume_by_name(const EFI_GUID& name);

void EFIAPI volume_notification(EFI_EVENT event, void* context);
void EFIAPI trusted_volumes_ready_to_boot(EFI_EVENT event, void* context);

}  // namespace security
