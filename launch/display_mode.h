// The launched application's display: 800 x 600 pixels with an 80 x 25 text
// console, and the display state put back at ReadyToBoot.
#pragma once

#include "common/uefi/base.h"

namespace launch {

constexpr UINT32 kApplicationWidth = 800;
constexpr UINT32 kApplicationHeight = 600;
constexpr UINT32 kApplicationColumns = 80;
constexpr UINT32 kApplicationRows = 25;

// Saves the console output's text mode and attribute and the graphics mode of
// the first Graphics Output protocol. EFI_UNSUPPORTED (nothing saved) without one.
[[nodiscard]] EFI_STATUS record_display_state();
// Switches the console output handle to the application's geometry.
[[nodiscard]] EFI_STATUS set_application_display_mode();
// Sets the recorded graphics mode, text attribute and text mode again;
// EFI_SUCCESS when nothing was recorded.
[[nodiscard]] EFI_STATUS restore_display_state();

}  // namespace launch
