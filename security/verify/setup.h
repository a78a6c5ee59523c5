// Secure Boot set-up: runs each time the verification trigger protocol is
// installed, captures "SecureBoot", fixes the policies, locates the signature
// service and registers the image verification handler.
#pragma once

#include "common/uefi/base.h"

namespace security::verify {

// Verify (and refuse on failure) images of these origins.
constexpr UINT8 kPolicyVerify = 4;
constexpr UINT32 kPolicyOptionRom = 4;
constexpr UINT32 kPolicyRemovableMedia = 5;
constexpr UINT32 kPolicyFixedMedia = 6;

// Exactly these attributes make "SecureBoot" believable.
constexpr UINT32 kSecureBootAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

}  // namespace security::verify
