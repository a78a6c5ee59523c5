// Console input lock-out: "ConIn" saved and replaced by a path that names no
// device, then written back, with the keyboards' toggle state recorded in
// "QuillonToggleState" and partial-keystroke reporting switched off.
#pragma once

#include "common/uefi/base.h"

namespace launch {

constexpr EFI_GUID kToggleStateVendor = {0x1D5E9BBE, 0x47BD, 0x4C80, {0x99, 0x56, 0x93, 0x8A, 0xAD, 0x65, 0xDC, 0x7E}};

// Saves "ConIn" in place of any earlier copy (nothing is saved when it is missing
// or unreadable) and writes the blank console input; returns the status of that
// write. When "ConIn" exists but cannot be copied into memory it
// is left alone and the result is EFI_OUT_OF_RESOURCES.
[[nodiscard]] EFI_STATUS disable_console_input();
// EFI_NOT_FOUND when nothing is saved; otherwise records and normalises the
// toggle state, writes the saved "ConIn" back and returns that write's status.
[[nodiscard]] EFI_STATUS restore_console_input();

}  // namespace launch
