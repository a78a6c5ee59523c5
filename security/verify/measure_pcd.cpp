#include "security/verify/measure_pcd.h"

#include "common/platform.h"
#include "common/uefi/pcd.h"
#include "security/verify/measure.h"

namespace security::verify {

namespace {

PCD_PROTOCOL* pcd_protocol() {
  if (measure_state.pcd != nullptr) return measure_state.pcd;
  void* interface = nullptr;
  if (EFI_ERROR(platform::bs()->LocateProtocol(&PCD_PROTOCOL_GUID, nullptr, &interface))) return nullptr;
  measure_state.pcd = static_cast<PCD_PROTOCOL*>(interface);
  return measure_state.pcd;
}

}  // namespace

BOOLEAN pcd_boolean(UINTN token) {
  PCD_PROTOCOL* pcd = pcd_protocol();
  return pcd == nullptr ? FALSE : pcd->GetBool(token);
}

}  // namespace security::verify
