// Option name parsing on any UCS-2 text: no read past the terminator, and a
// name that parses formats back to itself.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "launch/load_option.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256) return 0;
  std::vector<CHAR16> name(size / 2 + 1, 0);
  std::memcpy(name.data(), data, size / 2 * 2);
  UINT32 type = 0;
  UINTN number = 0;
  if (!launch::parse_option_name(name.data(), &type, &number)) return 0;
  CHAR16 again[launch::kOptionNameBytes / sizeof(CHAR16)];
  if (!launch::format_option_name(type, number, again)) std::abort();
  for (size_t i = 0;; ++i) {
    if (again[i] != name[i]) std::abort();
    if (again[i] == 0) break;
  }
  return 0;
}
