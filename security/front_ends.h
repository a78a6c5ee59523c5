// The two published front ends: FileAuthentication (Security2) and
// FileAuthenticationState (Security). Neither decides anything; both dispatch.
#pragma once

#include "common/uefi/security_arch.h"
#include "security/registry.h"

namespace security {

constexpr UINT32 kFileAuthenticationOperations = kVerifyBit | kOperationBit02 | kMeasureBit | kPathPolicyBit;
constexpr UINT32 kFileAuthenticationStateOperations = kStateBit;

[[nodiscard]] EFI_STATUS EFIAPI FileAuthenticationState(const EFI_SECURITY_ARCH_PROTOCOL* This,
                                                        UINT32 AuthenticationStatus,
                                                        const EFI_DEVICE_PATH_PROTOCOL* File);
[[nodiscard]] EFI_STATUS EFIAPI FileAuthentication(const EFI_SECURITY2_ARCH_PROTOCOL* This,
                                                   const EFI_DEVICE_PATH_PROTOCOL* File, void* FileBuffer,
                                                   UINTN FileSize, BOOLEAN BootPolicy);

extern EFI_SECURITY_ARCH_PROTOCOL security_protocol;
extern EFI_SECURITY2_ARCH_PROTOCOL security2_protocol;

}  // namespace security
