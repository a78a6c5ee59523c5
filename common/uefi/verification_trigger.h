// The platform's verification trigger protocol: watched only. Its installation
// tells the security driver that the signature service is there, so that Secure
// Boot set-up may run; the driver never calls into it.
#pragma once

#include "common/uefi/base.h"

namespace verification_trigger {

constexpr EFI_GUID kProtocolGuid = {0x3AA83745, 0x9454, 0x4F7A, {0xA7, 0xC0, 0x90, 0xDB, 0xD0, 0x2F, 0xAB, 0x8E}};

}  // namespace verification_trigger
