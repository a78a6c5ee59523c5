// The security driver's test fixture: a platform without the settle delay, the
// driver's module state reset, and short ways to reach its protocols.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "common/startup.h"
#include "common/uefi/deferred_image_load.h"
#include "common/uefi/security_arch.h"
#include "security/entry.h"
#include "security/state.h"
#include "sim/device_path_builder.h"
#include "sim/platform.h"

namespace security_test {

// GUIDs for test volumes and files.
constexpr EFI_GUID guid(UINT32 n) { return EFI_GUID{n, 0x5EC0, 0x4A11, {0x8B, 0x1D, 0, 0, 0, 0, 0, 0x42}}; }

struct Descriptor {
  EFI_GUID name;
  uint64_t base;
  uint32_t size;
  uint32_t attributes;
};
constexpr uint32_t kTrusted = 0x200;

// The descriptor record in its HOB form, header included.
std::vector<uint8_t> descriptor_record(const std::vector<Descriptor>& descriptors, uint32_t slot_size = 48,
                                       uint32_t payload_size = 40);
// The data of the descriptor file's freeform section.
std::vector<uint8_t> descriptor_section(const std::vector<Descriptor>& descriptors, uint32_t entry_size = 40);

class SecurityTest : public ::testing::Test {
 protected:
  SecurityTest() {
    security::state = {};
    p.hobs.add_guid(startup::kSettleSkipHobGuid, {});
  }

  // Runs the image entry the way the DXE core does.
  void start() { ASSERT_EQ(p.start_driver(ImageSecurityDriverEntry), EFI_SUCCESS); }

  template <typename T>
  T* protocol(const EFI_GUID& guid) {
    void* interface = nullptr;
    EXPECT_EQ(p.boot_services()->LocateProtocol(&guid, nullptr, &interface), EFI_SUCCESS);
    return static_cast<T*>(interface);
  }
  EFI_SECURITY2_ARCH_PROTOCOL* security2() {
    return protocol<EFI_SECURITY2_ARCH_PROTOCOL>(EFI_SECURITY2_ARCH_PROTOCOL_GUID);
  }
  EFI_SECURITY_ARCH_PROTOCOL* security() {
    return protocol<EFI_SECURITY_ARCH_PROTOCOL>(EFI_SECURITY_ARCH_PROTOCOL_GUID);
  }
  EFI_DEFERRED_IMAGE_LOAD_PROTOCOL* deferred() {
    return protocol<EFI_DEFERRED_IMAGE_LOAD_PROTOCOL>(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID);
  }

  // FileAuthentication with a small image buffer (or none).
  EFI_STATUS authenticate(const std::vector<uint8_t>& path, bool with_buffer = true, BOOLEAN boot_policy = FALSE) {
    EFI_SECURITY2_ARCH_PROTOCOL* s2 = security2();
    const auto* file = path.empty() ? nullptr : sim::as_path(path);
    return s2->FileAuthentication(s2, file, with_buffer ? image_ : nullptr, with_buffer ? sizeof image_ : 0,
                                  boot_policy);
  }

  struct ImageInfo {
    EFI_STATUS status;
    EFI_DEVICE_PATH_PROTOCOL* path;
    BOOLEAN boot_option;
  };
  // GetImageInfo for one index; Image and ImageSize are checked to come back NULL and 0.
  ImageInfo image_info(UINTN index);
  // Deferred images as GetImageInfo reports them, from index 0 on.
  std::vector<std::vector<uint8_t>> deferred_paths();

  sim::Platform p;
  uint8_t image_[64] = {'M', 'Z'};
};

}  // namespace security_test
