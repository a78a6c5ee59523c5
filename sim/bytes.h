// Little-endian appenders for building test blobs (variables, load options,
// HOB bodies, device path nodes).
#pragma once

#include <cstdint>
#include <vector>

#include "common/uefi/base.h"

namespace sim {

inline void append_u16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
inline void append_u32(std::vector<uint8_t>& out, uint32_t value) {
  append_u16(out, static_cast<uint16_t>(value));
  append_u16(out, static_cast<uint16_t>(value >> 16));
}
inline void append_u64(std::vector<uint8_t>& out, uint64_t value) {
  append_u32(out, static_cast<uint32_t>(value));
  append_u32(out, static_cast<uint32_t>(value >> 32));
}
inline void append_guid(std::vector<uint8_t>& out, const EFI_GUID& guid) {
  append_u32(out, guid.Data1);
  append_u16(out, guid.Data2);
  append_u16(out, guid.Data3);
  out.insert(out.end(), guid.Data4, guid.Data4 + 8);
}

}  // namespace sim
