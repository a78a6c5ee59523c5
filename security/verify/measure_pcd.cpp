#include "security/verify/measure_pcd.h"

#include "common/efi/protocol.h"
#include "common/uefi/pcd.h"
#include "security/verify/measure.h"

namespace security::verify {

namespace {

PCD_PROTOCOL* pcd_protocol() {
  if (measure_state.pcd == nullptr) measure_state.pcd = efi::locate<PCD_PROTOCOL>();
  return measure_state.pcd;
}

}  // namespace

BOOLEAN pcd_boolean(UINTN token) {
  PCD_PROTOCOL* pcd = pcd_protocol();
  return pcd == nullptr ? FALSE : pcd->GetBool(token);
}

}  // namespace security::verify
