#include "security/verify/measure_pcd.h"

#include "common/efi/protocol.h"
#include "common/uefi/pcd.h"
#include "security/verify/measure.h"

namespace security::verify {

BOOLEAN pcd_boolean(UINTN token) {
  PCD_PROTOCOL* pcd = measure_state.pcd.get();
  return pcd == nullptr ? FALSE : pcd->GetBool(token);
}

}  // namespace security::verify
