// Registered by the Secure Boot set-up. Verification policy is wired in by the
// verification handler: until it is, every image passes this entry.
#include "security/verify/handler.h"

namespace security::verify {

EFI_STATUS image_verification_handler(UINT32, const EFI_DEVICE_PATH_PROTOCOL*, void*, UINTN, BOOLEAN) {
  return EFI_SUCCESS;
}

}  // namespace security::verify
