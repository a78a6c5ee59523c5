// Load option content validation on any bytes: it reads only inside them (the
// copy is exactly the input's size, so AddressSanitizer sees any overrun).
#include <cstdlib>
#include <cstring>
#include <memory>

#include "launch/load_option.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(copy.get(), data, size);
  // Only the reads matter here, not the verdict.
  (void)launch::validate_option_content(size == 0 ? nullptr : copy.get(), size);
  return 0;
}
