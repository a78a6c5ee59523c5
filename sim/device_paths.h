// Little-endian appenders for building test blobs, and the names that the first
// device path builder had (the builder itself is sim/device_path_builder.h).
#pragma once

#include <cstdint>
#include <vector>

#include "common/uefi/base.h"
#include "common/uefi/device_path.h"
#include "sim/device_path_builder.h"

namespace sim {

using DevicePathBuilder = PathBuilder;

// Low byte first whatever the host's byte order: 0x1234 is appended as 34 12.
inline void append_u16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
// Low half first, so 0x11223344 comes out as 44 33 22 11.
inline void append_u32(std::vector<uint8_t>& out, uint32_t value) {
  append_u16(out, static_cast<uint16_t>(value));
  append_u16(out, static_cast<uint16_t>(value >> 16));
}
// Same split one level up: the low 32 bits go before the high 32.
inline void append_u64(std::vector<uint8_t>& out, uint64_t value) {
  append_u32(out, static_cast<uint32_t>(value));
  append_u32(out, static_cast<uint32_t>(value >> 32));
}
// Always 16 bytes. The first three fields are little-endian numbers; Data4 is a byte array and
// keeps its order.
inline void append_guid(std::vector<uint8_t>& out, const EFI_GUID& guid) {
  append_u32(out, guid.Data1);
  append_u16(out, guid.Data2);
  append_u16(out, guid.Data3);
  out.insert(out.end(), guid.Data4, guid.Data4 + 8);
}

inline const EFI_DEVICE_PATH_PROTOCOL* as_device_path(const std::vector<uint8_t>& bytes) { return as_path(bytes); }
// Writable view of the vector's own buffer, not a copy; growing the vector may move the buffer and
// leave the pointer dangling.
inline EFI_DEVICE_PATH_PROTOCOL* as_device_path(std::vector<uint8_t>& bytes) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(bytes.data());
}

}  // namespace sim
