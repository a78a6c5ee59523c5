// What the verification and measurement subsystem offers the driver's start-up:
// the callback armed on the verification trigger protocol and the measurement
// handler registered with the measure bit.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/device_path.h"

namespace security::verify {

void EFIAPI secure_boot_setup_callback(EFI_EVENT event, void* context);

[[nodiscard]] EFI_STATUS measure_image_handler(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* File,
                                               void* FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);

}  // namespace security::verify
