// The UEFI text form of a device path, for host code (tests, tools). Works in
// either mode of dxe-host: when the natively linked drivers have not cached the
// firmware tables (the shipped images run through the loader instead), the
// current platform's boot services are lent to the text conversion for the call.
#pragma once

#include <string>

#include "common/uefi/device_path.h"

namespace sim {

// "(invalid path)" for a NULL or malformed path.
std::string path_text(const EFI_DEVICE_PATH_PROTOCOL* path, bool display_only = false);

}  // namespace sim
