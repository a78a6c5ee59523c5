#include "tests/security/fixture.h"

#include "common/device_path.h"

namespace security_test {

std::vector<std::vector<uint8_t>> SecurityTest::deferred_paths() {
  std::vector<std::vector<uint8_t>> out;
  EFI_DEFERRED_IMAGE_LOAD_PROTOCOL* d = deferred();
  for (UINTN i = 0;; ++i) {
    EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
    void* image = reinterpret_cast<void*>(1);
    UINTN size = 1;
    BOOLEAN boot = FALSE;
    if (d->GetImageInfo(d, i, &path, &image, &size, &boot) != EFI_SUCCESS) break;
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(size, 0u);
    const auto* bytes = reinterpret_cast<const uint8_t*>(path);
    out.emplace_back(bytes, bytes + device_path::size(path));
  }
  return out;
}

}  // namespace security_test
