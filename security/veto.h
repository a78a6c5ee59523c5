// The device-path veto handler: refuses a path that the platform's veto
// protocol marks with verdict 1.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/device_path.h"
#include "security/registry.h"

namespace security {

constexpr UINT32 kVetoHandlerMask = kVerifyBit | kPathPolicyBit;

[[nodiscard]] EFI_STATUS device_path_veto_handler(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* File,
                                                  void* FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);

}  // namespace security
