/*
 * Turns each added volume or GUID extension into its own byte vector with a generic HOB header,
 * kept in the order of the add calls. Publishing joins those vectors between a hand-off HOB and an
 * end HOB and registers the result as a configuration table. HOBs added later stay out of the
 * published list until the next publish.
 */
#include "sim/hobs.h"

#include <cstring>

#include "sim/config_tables.h"

namespace sim {
namespace {

// Writes type and length in little-endian order; the rest stays zero, so reserved fields and
// padding need no code of their own.
std::vector<uint8_t> header(uint16_t type, size_t length) {
  std::vector<uint8_t> h(length, 0);
  h[0] = static_cast<uint8_t>(type);
  h[1] = static_cast<uint8_t>(type >> 8);
  h[2] = static_cast<uint8_t>(length);
  h[3] = static_cast<uint8_t>(length >> 8);
  return h;
}

void put(std::vector<uint8_t>& b, size_t offset, const void* data, size_t size) {
  std::memcpy(b.data() + offset, data, size);
}

}  // namespace

void Hobs::add_guid(const EFI_GUID& name, const std::vector<uint8_t>& data) {
  // HOB lengths are multiples of 8.
  size_t length = (sizeof(EFI_HOB_GUID_TYPE) + data.size() + 7) & ~size_t{7};
  // With 5 data bytes after the 24-byte HOB header and GUID, 24 + 5 + 7 = 36 rounds down to 32,
  // leaving three zero bytes at the end.
  std::vector<uint8_t> h = header(EFI_HOB_TYPE_GUID_EXTENSION, length);
  put(h, 8, &name, sizeof name);
  if (!data.empty()) put(h, sizeof(EFI_HOB_GUID_TYPE), data.data(), data.size());
  hobs_.push_back(std::move(h));
}

void Hobs::add_fv(uint64_t base, uint64_t length) {
  std::vector<uint8_t> h = header(EFI_HOB_TYPE_FV, sizeof(EFI_HOB_FIRMWARE_VOLUME));
  put(h, 8, &base, 8);
  put(h, 16, &length, 8);
  hobs_.push_back(std::move(h));
}

void Hobs::add_fv2(uint64_t base, uint64_t length, const EFI_GUID& fv_name, const EFI_GUID& file_name) {
  std::vector<uint8_t> h = header(EFI_HOB_TYPE_FV2, sizeof(EFI_HOB_FIRMWARE_VOLUME2));
  put(h, 8, &base, 8);
  put(h, 16, &length, 8);
  put(h, 24, &fv_name, 16);
  put(h, 40, &file_name, 16);
  hobs_.push_back(std::move(h));
}

void Hobs::add_fv3(uint64_t base, uint64_t length, uint32_t authentication_status, bool extracted_fv,
                   const EFI_GUID& fv_name, const EFI_GUID& file_name) {
  std::vector<uint8_t> h = header(EFI_HOB_TYPE_FV3, sizeof(EFI_HOB_FIRMWARE_VOLUME3));
  put(h, 8, &base, 8);
  put(h, 16, &length, 8);
  put(h, 24, &authentication_status, 4);
  h[28] = extracted_fv ? 1 : 0;
  // The flag takes only byte 28; bytes 29 to 31 stay zero so that the GUID starts at 32.
  put(h, 32, &fv_name, 16);
  put(h, 48, &file_name, 16);
  hobs_.push_back(std::move(h));
}

void Hobs::add_raw(const std::vector<uint8_t>& bytes) { hobs_.push_back(bytes); }

// Rebuilds the one buffer from scratch, so pointers from an earlier publish must not be used
// afterwards.
const void* Hobs::publish() {
  std::vector<uint8_t>& list = *list_;
  list.clear();
  list.resize(sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
  for (const auto& h : hobs_) list.insert(list.end(), h.begin(), h.end());
  std::vector<uint8_t> end = header(EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
  const size_t end_offset = list.size();
  list.insert(list.end(), end.begin(), end.end());
  // The hand-off HOB records where the list ends (the end HOB's address).
  std::vector<uint8_t> phit = header(EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
  uint32_t version = 9;
  put(phit, 8, &version, 4);
  // Taken only after the last insert, since growing the vector can move its bytes and leave the
  // address stale.
  uint64_t end_address = reinterpret_cast<uint64_t>(list.data() + end_offset);
  put(phit, offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList), &end_address, 8);
  std::memcpy(list.data(), phit.data(), phit.size());
  tables_.install(EFI_HOB_LIST_GUID, list.data());
  return list.data();
}

}  // namespace sim
