// The configuration block lookup over a table made of any bytes: no read outside
// the table, whatever its sizes and counts say, and the block handed back lies
// inside it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/uefi/port_protocols.h"
#include "hotplug/config_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x20000) return 0;
  // Exactly the input's bytes, so any read beyond them is seen.
  const std::vector<uint8_t> table(data, data + size);
  for (const EFI_GUID& guid : {port_protocol::kProcessorPortBlockGuid, port_protocol::kDevice7PaddingBlockGuid}) {
    hotplug::ConfigBlock block;
    if (hotplug::find_config_block(table.data(), table.size(), guid, &block) != EFI_SUCCESS) continue;
    if (block.data() < table.data() || block.data() + block.size() > table.data() + table.size()) __builtin_trap();
    unsigned sum = 0;
    for (UINTN i = 0; i < block.size() + 8; ++i) sum += block.u8_or_zero(i);
    (void)sum;
  }
  return 0;
}
