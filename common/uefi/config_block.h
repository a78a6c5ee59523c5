// Configuration block tables: the interface of the platform's port configuration
// protocols. A header with the table's total size and block count, then blocks
// one after another, each named by a GUID and carrying its own size.
#pragma once

#include "common/uefi/base.h"

namespace config_block {

// Table header.
constexpr UINTN kTableTotalSize = 2;    // UINT16, bytes in the whole table
constexpr UINTN kTableBlockCount = 30;  // UINT16
constexpr UINTN kTableFirstBlock = 36;
// Block header, offsets from the block's first byte.
constexpr UINTN kBlockSize = 2;  // UINT16, distance to the next block
constexpr UINTN kBlockGuid = 8;  // 16 bytes, names the block
constexpr UINTN kBlockHeaderSize = 24;

}  // namespace config_block
