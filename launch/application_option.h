// The application option: a SysPrep option "QuillonBoot" that makes the boot
// manager run the preparation application from the firmware volume holding it.
#pragma once

#include "common/uefi/base.h"

namespace launch {

constexpr UINT32 kApplicationOptionAttributes = 0xB;  // active, force reconnect, hidden
inline constexpr CHAR16 kApplicationDescription[] = u"QuillonBoot";

// EFI_NOT_FOUND (nothing written) when LaunchEnabled is 0 or no volume holds
// the application; otherwise the result of adding the option variable.
[[nodiscard]] EFI_STATUS create_application_option(UINT32 launch_enabled);

}  // namespace launch
