#include "launch/pcd.h"

#include "common/efi/protocol.h"
#include "common/platform.h"
#include "launch/state.h"

namespace launch {
EFI_STATUS set_token_bool(UINTN token, BOOLEAN value) {
  PCD_PROTOCOL* pcd = state.pcd.get();
  if (pcd == nullptr || pcd->SetBool == nullptr) return EFI_NOT_FOUND;
  return pcd->SetBool(token, value);
}

EFI_STATUS set_token32(UINTN token, UINT32 value) {
  PCD_PROTOCOL* pcd = state.pcd.get();
  if (pcd == nullptr || pcd->Set32 == nullptr) return EFI_NOT_FOUND;
  return pcd->Set32(token, value);
}

}  // namespace launch
