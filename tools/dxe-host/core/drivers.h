// The three deliverables: their image file names and native entry points.
#pragma once

#include <string>

#include "common/uefi/system_table.h"

namespace dxe_host {

struct DriverInfo {
  const char* name;  // "image-security-driver"; the image is <name>.efi
  EFI_IMAGE_ENTRY_POINT native_entry;
};

const DriverInfo* find_driver(const std::string& name);
// "image-security-driver, hotplug-padding-driver, quillon-boot-driver".
std::string driver_names();

}  // namespace dxe_host
