// An EFI_LOAD_OPTION packed as a Boot#### / PlatformRecovery#### variable holds
// it: attributes, path list length, the description with its terminator, the
// path list, then the optional data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/bytes.h"

namespace sim {

inline std::vector<uint8_t> load_option_bytes(uint32_t attributes, const std::u16string& description,
                                              const std::vector<uint8_t>& path,
                                              const std::vector<uint8_t>& optional = {}) {
  std::vector<uint8_t> out;
  append_u32(out, attributes);
  append_u16(out, static_cast<uint16_t>(path.size()));
  for (char16_t c : description) append_u16(out, c);
  append_u16(out, 0);
  out.insert(out.end(), path.begin(), path.end());
  out.insert(out.end(), optional.begin(), optional.end());
  return out;
}

}  // namespace sim
