// Little-endian appenders for building test blobs (variables, load options,
// HOB bodies, device path nodes), and writers and readers at an offset inside
// one (bounds-checked: an offset past the end throws).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/uefi/base.h"

namespace sim {

// Pushes the low byte first: 0x1234 becomes 34 12. The wider appenders build on this order by
// adding their low half first.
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
// The first three fields go out as little-endian numbers and Data4 as bytes in their given order,
// 16 bytes in all.
inline void append_guid(std::vector<uint8_t>& out, const EFI_GUID& guid) {
  append_u32(out, guid.Data1);
  append_u16(out, guid.Data2);
  append_u16(out, guid.Data3);
  out.insert(out.end(), guid.Data4, guid.Data4 + 8);
}

// Overwrites bytes that exist already; the vector does not grow, so both bytes must lie inside it.
inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b.at(at) = static_cast<uint8_t>(v);
  b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v));
  put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
inline void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  put32(b, at, static_cast<uint32_t>(v));
  put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}
inline uint16_t u16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
// The upper half is widened to 32 bits before the shift, because a uint16_t would become a signed
// int and 0x8000 << 16 does not fit one.
inline uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  return u16(b, at) | (static_cast<uint32_t>(u16(b, at + 2)) << 16);
}

// The GUID stored at `at` (little-endian fields, as append_guid writes it).
inline EFI_GUID guid_at(const std::vector<uint8_t>& b, size_t at) {
  EFI_GUID g;
  g.Data1 = u32(b, at);
  g.Data2 = u16(b, at + 4);
  g.Data3 = u16(b, at + 6);
  for (size_t i = 0; i < 8; ++i) g.Data4[i] = b.at(at + 8 + i);
  return g;
}

}  // namespace sim
