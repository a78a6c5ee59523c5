// The two published front ends: FileAuthentication (Security2) and
// FileAuthenticationState (Security). Neither decides anything; both dispatch.
#pragma once

#include "common/uefi/security_arch.h"

namespace security {

constexpr UINT32 kFileAuthenticationOperations = 0x0000000F;
constexpr UINT32 kFileAuthenticationStateOperations = 0x00000010;

[[nodiscard]]
EFI_STATUS EFIAPI FileAuthenticationState(const EFI_SECURITY_ARCH_PROTOCOL* This, UINT32 AuthenticationStatus,
                                          const EFI_DEVICE_PATH_PROTOCOL* File);
[[nodiscard]]
EFI_STATUS EFIAPI FileAuthentication(const EFI_SECURITY2_ARCH_PROTOCOL* This, const EFI_DEVICE_PATH_PROTOCOL* File,
                                     void* FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);

extern EFI_SECURITY_ARCH_PROTOCOL security_protocol;
extern EFI_SECURITY2_ARCH_PROTOCOL security2_protocol;

}  // namespace security
