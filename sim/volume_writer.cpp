#include "sim/volume_writer.h"

#include <algorithm>

#include "sim/bytes.h"

namespace sim {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kFileHeader = 24;
constexpr size_t kVolumeHeader = 56 + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY);  // one block map entry and the end entry
constexpr uint32_t kMaxSize24 = 0xFFFFFF;
// Read enabled and its status, sticky write, memory mapped, erase polarity 1,
// 8-byte alignment.
constexpr uint32_t kVolumeAttributes = EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS | 0x00000100 |
                                       EFI_FVB2_MEMORY_MAPPED | EFI_FVB2_ERASE_POLARITY | EFI_FVB2_ALIGNMENT_8;

void put24(Bytes& out, size_t at, size_t value) {
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
  out[at + 2] = static_cast<uint8_t>(value >> 16);
}

void align(Bytes& out, size_t to, uint8_t fill) {
  while (out.size() % to != 0) out.push_back(fill);
}

}  // namespace

Bytes ffs_section(EFI_SECTION_TYPE type, const Bytes& data) {
  Bytes out(4, 0);
  if (data.size() + 4 < kMaxSize24) {
    put24(out, 0, data.size() + 4);
  } else {
    put24(out, 0, kMaxSize24);
    append_u32(out, static_cast<uint32_t>(data.size() + 8));
  }
  out[3] = type;
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes ffs_file_body(const std::vector<Bytes>& sections) {
  Bytes body;
  for (const Bytes& s : sections) {
    align(body, 4, 0);
    body.insert(body.end(), s.begin(), s.end());
  }
  return body;
}

Bytes ffs_file(const EFI_GUID& name, EFI_FV_FILETYPE type, const std::vector<Bytes>& sections) {
  const Bytes body = ffs_file_body(sections);
  if (body.size() + kFileHeader > kMaxSize24) return {};
  Bytes out;
  append_guid(out, name);
  out.resize(kFileHeader, 0);
  out[18] = type;
  out[19] = FFS_ATTRIB_CHECKSUM;
  put24(out, 20, kFileHeader + body.size());
  // The header checksum counts the file checksum and the state as zero.
  uint8_t sum = 0;
  for (uint8_t b : out) sum = static_cast<uint8_t>(sum + b);
  out[16] = static_cast<uint8_t>(-sum);
  uint8_t data_sum = 0;
  for (uint8_t b : body) data_sum = static_cast<uint8_t>(data_sum + b);
  out[17] = static_cast<uint8_t>(-data_sum);
  out[23] = static_cast<uint8_t>(~(EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes volume_image(const EFI_GUID& name, const std::vector<Bytes>& files, uint32_t block_size) {
  Bytes out(kVolumeHeader, 0);
  const size_t ext_at = out.size();
  append_guid(out, name);
  append_u32(out, sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER));
  for (const Bytes& f : files) {
    align(out, 8, 0xFF);
    out.insert(out.end(), f.begin(), f.end());
  }
  align(out, block_size, 0xFF);

  put64(out, 32, out.size());
  Bytes fs;
  append_guid(fs, EFI_FIRMWARE_FILE_SYSTEM2_GUID);
  std::copy(fs.begin(), fs.end(), out.begin() + 16);
  put32(out, 40, EFI_FVH_SIGNATURE);
  put32(out, 44, kVolumeAttributes);
  put16(out, 48, kVolumeHeader);
  put16(out, 52, static_cast<uint16_t>(ext_at));
  out[55] = EFI_FVH_REVISION;
  put32(out, 56, static_cast<uint32_t>(out.size() / block_size));
  put32(out, 60, block_size);
  // The header's 16-bit words sum to zero.
  uint16_t sum = 0;
  for (size_t i = 0; i < kVolumeHeader; i += 2) sum = static_cast<uint16_t>(sum + u16(out, i));
  put16(out, 50, static_cast<uint16_t>(-sum));
  return out;
}

}  // namespace sim
