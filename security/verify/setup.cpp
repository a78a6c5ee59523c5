#include "security/verify/setup.h"

#include "common/efi/protocol.h"
#include "common/efi/variable.h"
#include "common/uefi/signature_service.h"
#include "security/registry.h"
#include "security/verify/entry_points.h"
#include "security/verify/handler.h"
#include "security/verify/state.h"

namespace security::verify {
namespace {

// Enforced unless "SecureBoot" reads as one byte with exactly the expected attributes.
UINT8 read_secure_boot_flag() {
  UINT32 attributes = 0;
  UINT8 value = 1;
  const EFI_STATUS status = efi::read_fixed_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, &value, &attributes);
  if (EFI_ERROR(status) || attributes != kSecureBootAttributes) return 1;
  return value;
}

}  // namespace

void EFIAPI secure_boot_setup_callback(EFI_EVENT, void*) {
  Setup& setup = state.setup;
  setup.policy[kPolicyOptionRom] = kPolicyVerify;
  setup.policy[kPolicyRemovableMedia] = kPolicyVerify;
  setup.policy[kPolicyFixedMedia] = kPolicyVerify;
  setup.secure_boot = read_secure_boot_flag();
  // NULL when absent: the handler then refuses every image it has to verify.
  setup.service = efi::locate<SIGNATURE_SERVICE_PROTOCOL>();
  static_assert(kImageVerificationMask == (kImageRequiredBit | kVerifyBit));
  // A registration that fails leaves verification off, as before the trigger.
  (void)register_security_handler(image_verification_handler, kImageVerificationMask);
}

}  // namespace security::verify
