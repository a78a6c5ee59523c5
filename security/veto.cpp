#include "security/veto.h"

#include "common/efi/protocol.h"
#include "common/uefi/device_path_veto.h"
#include "security/state.h"

namespace security {
EFI_STATUS device_path_veto_handler(UINT32, const EFI_DEVICE_PATH_PROTOCOL* File, void*, UINTN, BOOLEAN) {
  if (File == nullptr) return EFI_SUCCESS;
  PLATFORM_DEVICE_PATH_VETO_PROTOCOL* veto = state.veto.get();
  if (veto == nullptr) return EFI_SUCCESS;
  UINT32 verdict = DEVICE_PATH_VERDICT_NONE;
  const EFI_STATUS status = veto->CheckDevicePath(veto, File, &verdict);
  // Only a plain success with the veto verdict refuses; warnings and errors pass.
  if (status == EFI_SUCCESS && verdict == DEVICE_PATH_VERDICT_VETO) return EFI_SECURITY_VIOLATION;
  return EFI_SUCCESS;
}

}  // namespace security
