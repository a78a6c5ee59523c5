// Lookup of a named block in a configuration block table (the interface of the
// processor port and device-7 port configuration protocols).
#pragma once

#include "common/efi/byte_view.h"
#include "common/uefi/base.h"

namespace hotplug {

// A block inside its table: from its first byte, as many of its bytes as lie
// inside both the block and the table; its bytes beyond read as 0 by rule.
using ConfigBlock = efi::ByteView;

// Looks for the block named `guid`. Reads stay inside the table's own total size
// and inside `limit` bytes (the table's known extent; kNoTableLimit when none).
// EFI_SUCCESS with the block, or EFI_NOT_FOUND.
constexpr UINTN kNoTableLimit = ~static_cast<UINTN>(0);
[[nodiscard]] EFI_STATUS find_config_block(const void* table, UINTN limit, const EFI_GUID& guid, ConfigBlock* block);

}  // namespace hotplug
