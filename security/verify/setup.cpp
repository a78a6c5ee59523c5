#include "security/verify/setup.h"

#include "common/platform.h"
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
  UINTN size = 1;
  UINT8 value = 1;
  const EFI_STATUS status = platform::rt()->GetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, &attributes, &size, &value);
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
  void* service = nullptr;
  if (EFI_ERROR(platform::bs()->LocateProtocol(&SIGNATURE_SERVICE_PROTOCOL_GUID, nullptr, &service))) service = nullptr;
  setup.service = static_cast<SIGNATURE_SERVICE_PROTOCOL*>(service);
  static_assert(kImageVerificationMask == (kImageRequiredBit | kVerifyBit));
  register_security_handler(image_verification_handler, kImageVerificationMask);
}

}  // namespace security::verify
