// Stand-in until measurement lands: the measurement handler passes every request.
#include "security/verify/entry_points.h"

namespace security::verify {
EFI_STATUS measure_image_handler(UINT32, const EFI_DEVICE_PATH_PROTOCOL*, void*, UINTN, BOOLEAN) {
  return EFI_SUCCESS;
}

}  // namespace security::verify
