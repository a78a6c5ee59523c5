// Lookup of a named block in a configuration block table (the interface of the
// processor port and device-7 port configuration protocols).
#pragma once

#include "common/uefi/base.h"

namespace hotplug {

// A block inside its table: its first byte and how many of its bytes lie inside
// both the block and the table.
struct ConfigBlock {
  const UINT8* bytes;
  UINTN size;
};

// Looks for the block named `guid`. Reads stay inside the table's own total size
// and inside `limit` bytes (the table's known extent; kNoTableLimit when none).
// EFI_SUCCESS with the block, or EFI_NOT_FOUND.
constexpr UINTN kNoTableLimit = ~static_cast<UINTN>(0);
EFI_STATUS find_config_block(const void* table, UINTN limit, const EFI_GUID& guid, ConfigBlock* block);

// Byte `offset` of a block, 0 when it lies outside.
UINT8 block_u8(const ConfigBlock& block, UINTN offset);

}  // namespace hotplug
