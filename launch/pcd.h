// Platform tokens written through the configuration database protocol, located
// on first use and kept. When the protocol cannot be located no token is
// written and EFI_NOT_FOUND is returned; the next write tries again.
#pragma once

#include "common/uefi/base.h"

namespace launch {

constexpr UINTN kConsoleLockedToken = 559;
constexpr UINTN kTextColumnsToken = 560;
constexpr UINTN kTextRowsToken = 561;
constexpr UINTN kHorizontalResolutionToken = 565;
constexpr UINTN kVerticalResolutionToken = 566;

[[nodiscard]] EFI_STATUS set_token_bool(UINTN token, BOOLEAN value);
[[nodiscard]] EFI_STATUS set_token32(UINTN token, UINT32 value);

}  // namespace launch
