// Names for GUIDs, so scenarios can say "EFI_GLOBAL_VARIABLE" and reports can say
// what a GUID is. Each area adds the names it knows with DXE_HOST_GUID_NAME.
#pragma once

#include <optional>
#include <string>

#include "common/uefi/base.h"

namespace dxe_host {

// Adds a name (scenario spelling, e.g. "EFI_SECURITY2_ARCH_PROTOCOL") and a short
// label for reports ("Security2"). Returns true so it can run at static init.
bool register_guid_name(const std::string& name, const EFI_GUID& guid, const std::string& label);

std::optional<EFI_GUID> guid_by_name(const std::string& name);
// The report label, or empty when the GUID has no name.
std::string guid_label(const EFI_GUID& guid);
// "94AB2F58-1438-4EF1-9152-18941A3A0E68 (Security2)", or the bare GUID.
std::string describe_guid(const EFI_GUID& guid);

}  // namespace dxe_host

#define DXE_HOST_CONCAT_(a, b) a##b
#define DXE_HOST_CONCAT(a, b) DXE_HOST_CONCAT_(a, b)
#define DXE_HOST_GUID_NAME(name, label, ...)                         \
  static const bool DXE_HOST_CONCAT(dxe_host_guid_name_, __LINE__) = \
      ::dxe_host::register_guid_name(name, EFI_GUID __VA_ARGS__, label)
