// Bounds-checked little-endian readers for outside data. Each returns false, and
// leaves *out untouched, when the value does not lie wholly inside the buffer.
#pragma once

#include "common/uefi/base.h"

namespace bytes {

[[nodiscard]] inline bool fits(UINTN size, UINTN offset, UINTN length) {
  return offset <= size && length <= size - offset;
}

// The static analyzer follows a null view (no data, size 0) into these readers
// without seeing that fits() refuses every read of size 0, and reports a null
// dereference that cannot happen.
// NOLINTBEGIN(clang-analyzer-core.NullDereference)
[[nodiscard]] inline bool read_u8(const void* buffer, UINTN size, UINTN offset, UINT8* out) {
  if (!fits(size, offset, 1)) return false;
  *out = static_cast<const UINT8*>(buffer)[offset];
  return true;
}

[[nodiscard]] inline bool read_u16(const void* buffer, UINTN size, UINTN offset, UINT16* out) {
  if (!fits(size, offset, 2)) return false;
  const auto* p = static_cast<const UINT8*>(buffer) + offset;
  *out = static_cast<UINT16>(p[0] | (p[1] << 8));
  return true;
}

[[nodiscard]] inline bool read_u32(const void* buffer, UINTN size, UINTN offset, UINT32* out) {
  if (!fits(size, offset, 4)) return false;
  const auto* p = static_cast<const UINT8*>(buffer) + offset;
  *out = static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8) | (static_cast<UINT32>(p[2]) << 16) |
         (static_cast<UINT32>(p[3]) << 24);
  return true;
}

[[nodiscard]] inline bool read_u64(const void* buffer, UINTN size, UINTN offset, UINT64* out) {
  UINT32 low = 0;
  UINT32 high = 0;
  if (!read_u32(buffer, size, offset, &low) || !read_u32(buffer, size, offset + 4, &high)) return false;
  *out = (static_cast<UINT64>(high) << 32) | low;
  return true;
}

[[nodiscard]] inline bool read_guid(const void* buffer, UINTN size, UINTN offset, EFI_GUID* out) {
  if (!fits(size, offset, 16)) return false;
  EFI_GUID g;
  // All 16 bytes lie inside: checked above.
  (void)read_u32(buffer, size, offset, &g.Data1);
  (void)read_u16(buffer, size, offset + 4, &g.Data2);
  (void)read_u16(buffer, size, offset + 6, &g.Data3);
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<const UINT8*>(buffer)[offset + 8 + i];
  *out = g;
  return true;
}
// NOLINTEND(clang-analyzer-core.NullDereference)

// Unchecked little-endian stores into buffers the caller sized.
inline void write_u16(void* buffer, UINTN offset, UINT16 value) {
  auto* p = static_cast<UINT8*>(buffer) + offset;
  p[0] = static_cast<UINT8>(value);
  p[1] = static_cast<UINT8>(value >> 8);
}

inline void write_u32(void* buffer, UINTN offset, UINT32 value) {
  write_u16(buffer, offset, static_cast<UINT16>(value));
  write_u16(buffer, offset + 2, static_cast<UINT16>(value >> 16));
}

inline void write_u64(void* buffer, UINTN offset, UINT64 value) {
  write_u32(buffer, offset, static_cast<UINT32>(value));
  write_u32(buffer, offset + 4, static_cast<UINT32>(value >> 32));
}

}  // namespace bytes
