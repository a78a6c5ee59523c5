// The certificate table walk over any table: blocks lie inside the table, in
// order, and the walk ends after at most one step per 8 bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "security/verify/pecoff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 0x10000) return 0;
  // The first two bytes pick where the table starts; the rest is the image.
  const uint32_t start = (data[0] | (data[1] << 8)) % static_cast<uint32_t>(size);
  std::vector<uint8_t> image(data, data + size);
  security::verify::CertificateWalk walk(image.data(), image.size(), start, static_cast<uint32_t>(size - start));
  const uint8_t* block = nullptr;
  UINTN length = 0;
  const uint8_t* last = nullptr;
  size_t steps = 0;
  while (walk.next(&block, &length)) {
    if (block < image.data() + start || length > size || block + length > image.data() + size) __builtin_trap();
    if (last != nullptr && block <= last) __builtin_trap();
    last = block;
    if (++steps > size / 8 + 1) __builtin_trap();
  }
  return 0;
}
