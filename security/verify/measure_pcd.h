// Platform booleans read through the platform configuration database protocol,
// located on first use and kept once found.
#pragma once

#include "common/uefi/base.h"

namespace security::verify {

// The token's boolean value; FALSE while the protocol is not installed.
[[nodiscard]] BOOLEAN pcd_boolean(UINTN token);

}  // namespace security::verify
