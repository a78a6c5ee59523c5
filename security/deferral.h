// Deferred image load: before End of DXE every image from outside a trusted
// firmware volume is refused and listed; the boot manager reads the list through
// GetImageInfo and loads the images again after End of DXE.
#pragma once

#include "common/uefi/deferred_image_load.h"

namespace security {

// EFI_SUCCESS to go on to dispatch, EFI_ACCESS_DENIED to refuse.
[[nodiscard]] EFI_STATUS deferral_check(const EFI_DEVICE_PATH_PROTOCOL* File, BOOLEAN BootPolicy);

[[nodiscard]] EFI_STATUS EFIAPI GetImageInfo(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL* This, UINTN ImageIndex,
                                             EFI_DEVICE_PATH_PROTOCOL** ImageDevicePath, void** Image, UINTN* ImageSize,
                                             BOOLEAN* BootOption);

extern EFI_DEFERRED_IMAGE_LOAD_PROTOCOL deferred_image_load_protocol;

}  // namespace security
