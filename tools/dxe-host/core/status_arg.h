// Status values a scenario gives for a platform part to answer with: a name
// ("EFI_SUCCESS", "EFI_DEVICE_ERROR", "EFI_WARN_UNKNOWN_GLYPH") or a number.
#pragma once

#include <string>

#include "common/uefi/base.h"
#include "tools/dxe-host/core/args.h"

namespace dxe_host {

EFI_STATUS read_status(const Args& holder, const std::string& key);
EFI_STATUS read_status_or(const Args& holder, const std::string& key, EFI_STATUS fallback);

}  // namespace dxe_host
