// The descriptor record in any shape: flattening stays inside the record and the
// array, and frees nothing it does not own.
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
  std::vector<uint8_t> record(data, data + size);
  security::DescriptorArray array = {};
  if (security::flatten_record(record.data(), record.size(), &array)) {
    if (!p.pool.contains(array.start, array.count * security::kDescriptorSize)) __builtin_trap();
    platform::free_pool(array.start);
  }
  if (p.pool.outstanding() != 0) __builtin_trap();
  return 0;
}
