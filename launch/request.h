// The launch request and launch services protocols, RequestLaunch and the two
// ReadyToBoot handlers it arms.
#pragma once

#include "common/uefi/quillon_launch.h"

namespace launch {

extern const QUILLON_LAUNCH_REQUEST_PROTOCOL kRequestProtocol;
extern const QUILLON_LAUNCH_SERVICES_PROTOCOL kServicesProtocol;

[[nodiscard]] BOOLEAN EFIAPI IsLaunchRequested(UINT8 flags);
[[nodiscard]] EFI_STATUS EFIAPI RequestLaunch(UINT32 launch_enabled, UINTN reserved, UINT8 flags,
                                              UINT8 application_flag);
void EFIAPI GetSupportedFlags(UINT32* mask);

[[nodiscard]] BOOLEAN EFIAPI IsActive();
[[nodiscard]] BOOLEAN EFIAPI GetApplicationFlag();
[[nodiscard]] EFI_STATUS EFIAPI RestoreConsoleInput();
[[nodiscard]] EFI_STATUS EFIAPI DisableConsoleInput();
[[nodiscard]] EFI_STATUS EFIAPI SetApplicationDisplayMode();

// ReadyToBoot: the display first (TPL_NOTIFY), then the option (TPL_CALLBACK).
void EFIAPI restore_display_at_ready_to_boot(EFI_EVENT event, void* context);
void EFIAPI remove_option_at_ready_to_boot(EFI_EVENT event, void* context);

}  // namespace launch
