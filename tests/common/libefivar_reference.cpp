#include "tests/common/libefivar_reference.h"

// efivar.h declares its functions without C linkage for C++ callers.
extern "C" {
#include <efivar/efivar.h>
}

namespace reference {

std::string libefivar_text(const std::vector<uint8_t>& path) {
  std::vector<char> buffer(8192);
  const ssize_t n = efidp_format_device_path(buffer.data(), buffer.size(), reinterpret_cast<const_efidp>(path.data()),
                                             static_cast<ssize_t>(path.size()));
  if (n < 0) return "<error>";
  return buffer.data();
}

}  // namespace reference
