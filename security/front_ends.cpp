/*
 * Turns the two architectural security calls into requests to the handler registry, told apart by
 * their operation bits. The state call passes no buffer, so only handlers whose mask holds
 * kStateBit run. The file call first lets a buffered image be deferred.
 */
#include "security/front_ends.h"

#include "security/deferral.h"
#include "security/origin.h"
#include "security/registry.h"

namespace security {

constinit EFI_SECURITY_ARCH_PROTOCOL security_protocol = {FileAuthenticationState};
constinit EFI_SECURITY2_ARCH_PROTOCOL security2_protocol = {FileAuthentication};

EFI_STATUS EFIAPI FileAuthenticationState(const EFI_SECURITY_ARCH_PROTOCOL*, UINT32 AuthenticationStatus,
                                          const EFI_DEVICE_PATH_PROTOCOL* File) {
  return dispatch(kFileAuthenticationStateOperations, AuthenticationStatus, File, nullptr, 0, FALSE);
}

EFI_STATUS EFIAPI FileAuthentication(const EFI_SECURITY2_ARCH_PROTOCOL*, const EFI_DEVICE_PATH_PROTOCOL* File,
                                     void* FileBuffer, UINTN FileSize, BOOLEAN BootPolicy) {
  // Images from a trusted firmware volume are never deferred; bare paths never reach the check.
  if (FileBuffer != nullptr && (File == nullptr || image_origin(File) != kOriginFirmwareVolume)) {
    // An error here returns before dispatch, so no registered handler, measuring ones included,
    // sees a deferred image.
    const EFI_STATUS deferred = deferral_check(File, BootPolicy);
    if (EFI_ERROR(deferred)) return deferred;
  }
  return dispatch(kFileAuthenticationOperations, 0, File, FileBuffer, FileSize, BootPolicy);
}

}  // namespace security
