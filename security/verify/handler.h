// The image verification handler: decides under UEFI Secure Boot whether an
// image handed over with its bytes may run. Registered in the security handler
// registry with the verify bit once the signature service is there.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/device_path.h"
#include "security/registry.h"

namespace security::verify {

constexpr UINT32 kImageVerificationMask = kImageRequiredBit | kVerifyBit;

[[nodiscard]] EFI_STATUS image_verification_handler(UINT32 authentication_status, const EFI_DEVICE_PATH_PROTOCOL* file,
                                                    void* file_buffer, UINTN file_size, BOOLEAN boot_policy);

// The verification reader: the handle is the image buffer, bounded by the
// context's image size.
[[nodiscard]] EFI_STATUS read_verified_image(void* handle, UINTN offset, UINTN* size, void* destination);

// The policy of firmware volume images: they run unverified. Every other
// origin takes its policy from the set-up's policy record (kPolicyVerify).
constexpr UINT8 kPolicyAlwaysRun = 0;

// Policy for an image of this origin (no device path: unknown origin).
UINT8 policy_for(const EFI_DEVICE_PATH_PROTOCOL* file);

}  // namespace security::verify
