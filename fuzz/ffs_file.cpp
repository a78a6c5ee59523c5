// The reader of one FFS file standing alone (ffs-writer's inputs) on any bytes:
// no read outside them; what it accepts is a file whose body is the bytes after
// its header, and a refusal always says why.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/volume_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x20000) return 0;
  const std::vector<uint8_t> bytes(data, data + size);
  sim::FvFile file;
  std::string error;
  if (!sim::parse_ffs_file(bytes, &file, &error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  if (file.stored_body.size() + 24 > size) __builtin_trap();
  return 0;
}
