/*
 * Steps from block to block by each block's own size until the name matches, with each header read
 * checked against the smaller of the table's stated size and the caller's limit.
 */
#include "hotplug/config_block.h"

#include "common/bytes.h"
#include "common/uefi/config_block.h"

namespace hotplug {

EFI_STATUS find_config_block(const void* table, UINTN limit, const EFI_GUID& guid, ConfigBlock* block) {
  if (table == nullptr) return EFI_NOT_FOUND;
  const auto* bytes = static_cast<const UINT8*>(table);
  UINT16 total = 0;
  UINT16 count = 0;
  if (!bytes::read_u16(bytes, limit, config_block::kTableTotalSize, &total)) return EFI_NOT_FOUND;
  const UINTN size = total < limit ? total : limit;
  if (!bytes::read_u16(bytes, size, config_block::kTableBlockCount, &count)) return EFI_NOT_FOUND;
  UINTN offset = config_block::kTableFirstBlock;
  for (UINT16 n = 0; n < count && offset <= size; ++n) {
    EFI_GUID name;
    UINT16 block_size = 0;
    // A block whose header runs past the table's end is not there.
    if (!bytes::read_guid(bytes, size, offset + config_block::kBlockGuid, &name) ||
        !bytes::read_u16(bytes, size, offset + config_block::kBlockSize, &block_size))
      return EFI_NOT_FOUND;
    if (guid_equal(name, guid)) {
      // A block at offset 80 of a 100-byte table that claims 40 bytes is handed out with 20.
      const UINTN rest = size - offset;
      *block = ConfigBlock(bytes + offset, block_size < rest ? block_size : rest);
      return EFI_SUCCESS;
    }
    // A block size of 0 leaves the offset in place; the block count still ends the loop.
    offset += block_size;
  }
  return EFI_NOT_FOUND;
}

}  // namespace hotplug
