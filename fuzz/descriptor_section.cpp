// The descriptor file's section in any shape: the record built from it is well
// formed, and flattening it gives its entries back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/platform.h"
#include "common/startup.h"
#include "security/descriptor_record.h"
#include "sim/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x20000) return 0;
  sim::Platform p;
  startup::cache_firmware_tables(nullptr, p.system_table());
  std::vector<uint8_t> section(data, data + size);
  UINT8* record = security::build_record_from_section(section.data(), section.size());
  if (record == nullptr) return 0;
  const size_t length = record[2] | (record[3] << 8);
  if (!p.pool.contains(record, length)) __builtin_trap();
  security::DescriptorArray array = {};
  if (!security::flatten_record(record, length, &array)) __builtin_trap();
  if (array.count != (length - security::kRecordHeaderSize) / security::kBuiltSlotSize) __builtin_trap();
  platform::free_pool(array.start);
  platform::free_pool(record);
  if (p.pool.outstanding() != 0) __builtin_trap();
  return 0;
}
