// The image verification handler, in the security handler form; the Secure Boot
// set-up registers it with the verify and image-required bits.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/device_path.h"

namespace security::verify {

constexpr UINT32 kImageVerificationMask = 0x80000001;

EFI_STATUS image_verification_handler(UINT32 authentication_status, const EFI_DEVICE_PATH_PROTOCOL* file,
                                      void* file_buffer, UINTN file_size, BOOLEAN boot_policy);

}  // namespace security::verify
