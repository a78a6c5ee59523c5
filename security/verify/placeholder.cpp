// Stand-in until verification lands: the set-up callback registers a handler
// that passes every request.
#include "security/registry.h"
#include "security/verify/entry_points.h"

namespace security::verify {
namespace {

EFI_STATUS pass_every_image(UINT32, const EFI_DEVICE_PATH_PROTOCOL*, void*, UINTN, BOOLEAN) { return EFI_SUCCESS; }

}  // namespace

void EFIAPI secure_boot_setup_callback(EFI_EVENT, void*) {
  register_security_handler(pass_every_image, kImageRequiredBit | kVerifyBit);
}

}  // namespace security::verify
