/*
 * Forwards boolean and 32-bit token writes to the configuration database protocol, whose pointer
 * both setters get through database() and share in state.pcd.
 */
#include "launch/pcd.h"

#include "common/efi/protocol.h"
#include "common/platform.h"
#include "launch/state.h"

namespace launch {
namespace {

PCD_PROTOCOL* database() {
  // A failed lookup is tried again at the next write.
  if (state.pcd == nullptr) state.pcd = efi::locate<PCD_PROTOCOL>();
  return state.pcd;
}

}  // namespace

EFI_STATUS set_token_bool(UINTN token, BOOLEAN value) {
  PCD_PROTOCOL* pcd = database();
  // A located protocol may still lack this member, so its pointer is tested before the call.
  if (pcd == nullptr || pcd->SetBool == nullptr) return EFI_NOT_FOUND;
  return pcd->SetBool(token, value);
}

EFI_STATUS set_token32(UINTN token, UINT32 value) {
  PCD_PROTOCOL* pcd = database();
  if (pcd == nullptr || pcd->Set32 == nullptr) return EFI_NOT_FOUND;
  return pcd->Set32(token, value);
}

}  // namespace launch
