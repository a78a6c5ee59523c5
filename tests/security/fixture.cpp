#include "tests/security/fixture.h"

#include <algorithm>
#include <cstring>

#include "common/device_path.h"
#include "security/descriptor_record.h"

namespace security_test {
namespace {

// Stores value little-endian, so 88 in two bytes becomes 0x58, 0x00. Higher bytes are dropped, and
// out must already reach offset + bytes.
void put(std::vector<uint8_t>& out, size_t offset, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> descriptor_bytes(const Descriptor& d) {
  std::vector<uint8_t> out(40, 0);
  std::memcpy(out.data(), &d.name, 16);
  put(out, 16, d.base, 8);
  put(out, 28, d.size, 4);
  put(out, 36, d.attributes, 4);
  return out;
}

}  // namespace

std::vector<uint8_t> descriptor_record(const std::vector<Descriptor>& descriptors, uint32_t slot_size,
                                       uint32_t payload_size) {
  std::vector<uint8_t> out(40 + descriptors.size() * slot_size, 0);
  put(out, 0, 0x0004, 2);
  put(out, 2, out.size(), 2);
  std::memcpy(&out[8], &fv_descriptor::kTableGuid, 16);
  put(out, 28, payload_size, 4);
  put(out, 32, slot_size, 4);
  for (size_t i = 0; i < descriptors.size(); ++i) {
    const size_t slot = 40 + i * slot_size;
    put(out, slot, slot, 4);
    std::vector<uint8_t> d = descriptor_bytes(descriptors[i]);
    std::memcpy(&out[slot + 8], d.data(), std::min<size_t>({d.size(), payload_size, slot_size - 8}));
  }
  return out;
}

std::vector<uint8_t> descriptor_section(const std::vector<Descriptor>& descriptors, uint32_t entry_size) {
  std::vector<uint8_t> out(32, 0);
  put(out, 16, 0x4C4D4F52, 4);
  put(out, 20, 0xC0FFEE, 4);
  put(out, 24, entry_size, 4);
  put(out, 28, descriptors.size(), 4);
  for (const Descriptor& d : descriptors) {
    std::vector<uint8_t> bytes = descriptor_bytes(d);
    bytes.resize(entry_size, 0);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

SecurityTest::ImageInfo SecurityTest::image_info(UINTN index) {
  EFI_DEFERRED_IMAGE_LOAD_PROTOCOL* d = deferred();
  ImageInfo info = {EFI_SUCCESS, nullptr, FALSE};
  // Non-null here and size 1 below, so the checks prove that a successful call overwrote both.
  void* image = reinterpret_cast<void*>(1);
  UINTN size = 1;
  info.status = d->GetImageInfo(d, index, &info.path, &image, &size, &info.boot_option);
  if (info.status == EFI_SUCCESS) {
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(size, 0u);
  }
  return info;
}

std::vector<std::vector<uint8_t>> SecurityTest::deferred_paths() {
  std::vector<std::vector<uint8_t>> out;
  for (UINTN i = 0;; ++i) {
    ImageInfo info = image_info(i);
    if (info.status != EFI_SUCCESS) break;
    const auto* bytes = reinterpret_cast<const uint8_t*>(info.path);
    out.emplace_back(bytes, bytes + device_path::size(info.path));
  }
  return out;
}

}  // namespace security_test
