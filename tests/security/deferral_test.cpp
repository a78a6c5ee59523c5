// Deferral of images from outside a trusted volume: refused and listed before
// End of DXE, admitted after it, and reported through GetImageInfo.
#include <gtest/gtest.h>

#include "common/device_path.h"
#include "security/deferral.h"
#include "tests/security/fixture.h"

namespace security_test {
namespace {

class Deferral : public SecurityTest {
 protected:
  void SetUp() override { start(); }
  void end_of_dxe() { p.signal_event_group(sim::kEndOfDxeEventGroup); }
  std::vector<uint8_t> a = sim::PathBuilder().pci_root().pci(2, 0).offset_range(0, 0xFFFF).end();
  std::vector<uint8_t> b = sim::PathBuilder().pci_root().pci(5, 0).file(u"\\efi\\app.efi").end();
  // The registry array is the one block the driver keeps besides the list.
  size_t kept_blocks() const {
    return 1 + (security::state.deferred != nullptr ? 1 : 0) + security::state.deferred_count;
  }
};

TEST_F(Deferral, SameImageTwiceIsListedOnce) {
  EXPECT_EQ(authenticate(a), EFI_ACCESS_DENIED);
  EXPECT_EQ(authenticate(a), EFI_ACCESS_DENIED);
  EXPECT_EQ(deferred_paths(), std::vector<std::vector<uint8_t>>{a});
  EXPECT_EQ(p.pool.outstanding(), kept_blocks());
}

TEST_F(Deferral, HandledImageDropsOutAtTheNextEnumeration) {
  EXPECT_EQ(authenticate(a), EFI_ACCESS_DENIED);
  EXPECT_EQ(authenticate(b), EFI_ACCESS_DENIED);
  end_of_dxe();
  EXPECT_EQ(authenticate(b), EFI_SUCCESS);
  EXPECT_TRUE(security::state.late_image);
  // Index 1 without a fresh index 0 still counts the handled entry.
  EXPECT_EQ(image_info(1).status, EFI_SUCCESS);
  EXPECT_EQ(deferred_paths(), std::vector<std::vector<uint8_t>>{a});
  EXPECT_EQ(image_info(1).status, EFI_NOT_FOUND);
  EXPECT_EQ(p.pool.outstanding(), kept_blocks());  // the dropped copy was freed
}

TEST_F(Deferral, FirstSeenAfterEndOfDxePassesWithoutEntry) {
  end_of_dxe();
  EXPECT_EQ(authenticate(a), EFI_SUCCESS);
  EXPECT_TRUE(security::state.late_image);
  EXPECT_EQ(security::state.deferred_count, 0u);
}

// An invalid path (size 0) matches the first entry.
TEST_F(Deferral, InvalidPathMatchesFirstEntry) {
  std::vector<uint8_t> invalid = sim::PathBuilder().raw({0x06, 0x01, 0x04, 0x00}).end();
  EXPECT_EQ(authenticate(invalid), EFI_ACCESS_DENIED);
  EXPECT_EQ(security::state.deferred_count, 0u);  // no copy of an invalid path
  EXPECT_EQ(authenticate(a), EFI_ACCESS_DENIED);
  EXPECT_EQ(authenticate(b), EFI_ACCESS_DENIED);
  EXPECT_EQ(authenticate(invalid), EFI_ACCESS_DENIED);
  EXPECT_EQ(security::state.deferred_count, 2u);
  end_of_dxe();
  EXPECT_EQ(authenticate(invalid), EFI_SUCCESS);
  EXPECT_EQ(deferred_paths(), std::vector<std::vector<uint8_t>>{b});
}

TEST_F(Deferral, BootOptionIsTheFirstPresentationsPolicy) {
  EXPECT_EQ(authenticate(a, true, TRUE), EFI_ACCESS_DENIED);
  EXPECT_EQ(authenticate(a, true, FALSE), EFI_ACCESS_DENIED);
  EXPECT_EQ(authenticate(b, true, FALSE), EFI_ACCESS_DENIED);
  ImageInfo first = image_info(0);
  ASSERT_EQ(first.status, EFI_SUCCESS);
  EXPECT_EQ(first.boot_option, TRUE);
  EXPECT_TRUE(p.pool.owns(first.path));  // the list's own copy
  ImageInfo second = image_info(1);
  ASSERT_EQ(second.status, EFI_SUCCESS);
  EXPECT_EQ(second.boot_option, FALSE);
}

TEST_F(Deferral, GetImageInfoArguments) {
  EFI_DEFERRED_IMAGE_LOAD_PROTOCOL* d = deferred();
  EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  void* image = nullptr;
  UINTN size = 0;
  BOOLEAN boot = FALSE;
  EXPECT_EQ(d->GetImageInfo(d, 0, &path, &image, &size, &boot), EFI_NOT_FOUND);
  EXPECT_EQ(authenticate(a), EFI_ACCESS_DENIED);
  EXPECT_EQ(d->GetImageInfo(nullptr, 0, &path, &image, &size, &boot), EFI_INVALID_PARAMETER);
  EXPECT_EQ(d->GetImageInfo(d, 0, nullptr, &image, &size, &boot), EFI_INVALID_PARAMETER);
  EXPECT_EQ(d->GetImageInfo(d, 0, &path, nullptr, &size, &boot), EFI_INVALID_PARAMETER);
  EXPECT_EQ(d->GetImageInfo(d, 0, &path, &image, nullptr, &boot), EFI_INVALID_PARAMETER);
  EXPECT_EQ(d->GetImageInfo(d, 0, &path, &image, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(security::state.deferred_count, 1u);
}

// Out of pool while growing the list, or while copying the path: refused, not remembered.
TEST_F(Deferral, AllocationFailureRefusesWithoutRemembering) {
  EXPECT_EQ(authenticate(a), EFI_ACCESS_DENIED);
  for (unsigned n : {1u, 2u}) {
    p.pool.fail_nth(n);
    EXPECT_EQ(authenticate(b), EFI_ACCESS_DENIED) << n;
    p.pool.fail_nth(0);
    EXPECT_EQ(deferred_paths(), std::vector<std::vector<uint8_t>>{a}) << n;
  }
  EXPECT_EQ(p.pool.outstanding(), kept_blocks());
}

// The boot manager may hand back the list's own copy.
TEST_F(Deferral, ListCopyMatchesByPointer) {
  EXPECT_EQ(authenticate(a), EFI_ACCESS_DENIED);
  end_of_dxe();
  EXPECT_EQ(security::deferral_check(security::state.deferred[0].path, FALSE), EFI_SUCCESS);
  EXPECT_EQ(security::state.deferred[0].handled, TRUE);
}

}  // namespace
}  // namespace security_test
