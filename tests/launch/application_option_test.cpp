// The application option built from the firmware volume that holds the
// preparation application.
#include <gtest/gtest.h>

#include "common/uefi/preparation_application.h"
#include "launch/application_option.h"
#include "launch/load_option.h"
#include "sim/firmware_volume.h"
#include "tests/launch/fixture.h"

namespace launch_test {
namespace {

constexpr EFI_GUID kVolumeA = {0xA1, 0, 0, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr EFI_GUID kVolumeB = {0xB2, 0, 0, {2, 2, 2, 2, 2, 2, 2, 2}};
constexpr EFI_GUID kVolumeC = {0xC3, 0, 0, {3, 3, 3, 3, 3, 3, 3, 3}};
constexpr EFI_GUID kOtherFile = {0x12345678, 0, 0, {9, 9, 9, 9, 9, 9, 9, 9}};

sim::FvFile application_file() {
  return {preparation_application::kFileGuid, {{EFI_SECTION_PE32, {'M', 'Z'}}}, EFI_FV_FILETYPE_APPLICATION};
}

// An empty vector means that the volume has no device path at all, not a path of zero nodes.
// Emptiness is tested before the move, which may leave the vector empty.
sim::FirmwareVolumeOptions custom_path(std::vector<uint8_t> path) {
  sim::FirmwareVolumeOptions options;
  options.path = path.empty() ? sim::FirmwareVolumeOptions::Path::kNone : sim::FirmwareVolumeOptions::Path::kCustom;
  options.custom_path = std::move(path);
  return options;
}

std::vector<uint8_t> expected_path(const EFI_GUID& volume) {
  return sim::PathBuilder().fv(volume).fv_file(preparation_application::kFileGuid).end();
}

class ApplicationOption : public LaunchTest {};

TEST_F(ApplicationOption, WrittenFromTheVolumeThatHoldsTheApplication) {
  sim::FirmwareVolume::install(p, kVolumeA, {{kOtherFile, {{EFI_SECTION_PE32, {1}}}}});
  // The application's file without a PE32 section does not count.
  sim::FirmwareVolume::install(p, kVolumeB, {{preparation_application::kFileGuid, {{EFI_SECTION_RAW, {1}}}}});
  EFI_HANDLE c = sim::FirmwareVolume::install(p, kVolumeC, {application_file()});
  EFI_HANDLE d = sim::FirmwareVolume::install(p, kVolumeA, {application_file()});
  ASSERT_EQ(launch::create_application_option(1), EFI_SUCCESS);
  EXPECT_EQ(sim::FirmwareVolume::on(p, d)->read_section_calls, 0u)
      << "the search ends at the first volume that holds it";
  EXPECT_EQ(sim::FirmwareVolume::on(p, c)->read_section_calls, 1u);
  auto v = p.variables.find(u"SysPrep0000", EFI_GLOBAL_VARIABLE);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->attributes, 7u);
  EXPECT_EQ(v->data, load_option_bytes(0xB, u"QuillonBoot", expected_path(kVolumeC)));
  EXPECT_EQ(order(), (std::vector<uint16_t>{0}));
  EXPECT_EQ(p.pool.outstanding(), 0u) << p.pool.report();
  expect_clean_frees();
}

TEST_F(ApplicationOption, TheSecondOfThreeVolumes) {
  sim::FirmwareVolume::install(p, kVolumeA, {{kOtherFile, {{EFI_SECTION_PE32, {1}}}}});
  const auto pci_path = sim::PathBuilder().pci_root(0).pci(0x1F, 5).fv(kVolumeB).end();
  sim::FirmwareVolume::install(p, kVolumeB, {application_file()}, custom_path(pci_path));
  sim::FirmwareVolume::install(p, kVolumeC, {application_file()});
  ASSERT_EQ(launch::create_application_option(1), EFI_SUCCESS);
  auto v = p.variables.find(u"SysPrep0000", EFI_GLOBAL_VARIABLE);
  ASSERT_TRUE(v);
  const auto path =
      sim::PathBuilder().pci_root(0).pci(0x1F, 5).fv(kVolumeB).fv_file(preparation_application::kFileGuid).end();
  EXPECT_EQ(v->data, load_option_bytes(0xB, u"QuillonBoot", path));
}

TEST_F(ApplicationOption, AVolumeWithoutDevicePathGivesTheFileNodeAlone) {
  sim::FirmwareVolume::install(p, kVolumeA, {application_file()}, custom_path({}));
  put_order({0, 1, 3});
  ASSERT_EQ(launch::create_application_option(7), EFI_SUCCESS);
  auto v = p.variables.find(u"SysPrep0002", EFI_GLOBAL_VARIABLE);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->data, load_option_bytes(0xB, u"QuillonBoot",
                                       sim::PathBuilder().fv_file(preparation_application::kFileGuid).end()));
  EXPECT_EQ(order(), (std::vector<uint16_t>{2, 0, 1, 3}));
}

struct NotFoundCase {
  const char* name;
  UINT32 launch_enabled;
  bool application_volume;
  bool other_volume_first;
  // Has an effect only together with other_volume_first, since it spoils that volume.
  bool first_without_protocol;
};

class ApplicationNotFound : public LaunchTest, public ::testing::WithParamInterface<NotFoundCase> {};

TEST_P(ApplicationNotFound, WritesNothing) {
  const NotFoundCase& c = GetParam();
  if (c.other_volume_first) {
    EFI_HANDLE first = sim::FirmwareVolume::install(p, kVolumeA, {{kOtherFile, {{EFI_SECTION_PE32, {1}}}}});
    if (c.first_without_protocol) {
      // Listed by LocateHandleBuffer, but its interface is gone: the search ends.
      void* interface = p.protocols.find(first, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID);
      p.protocols.reinstall(first, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, interface, nullptr);
    }
  }
  // Installed last, so it comes after the other volume in the search. In the last case the
  // application is therefore present but not reached.
  if (c.application_volume) sim::FirmwareVolume::install(p, kVolumeB, {application_file()});
  EXPECT_EQ(launch::create_application_option(c.launch_enabled), EFI_NOT_FOUND);
  EXPECT_FALSE(has_option(0));
  EXPECT_FALSE(has_order());
  EXPECT_EQ(p.pool.outstanding(), 0u) << p.pool.report();
}

INSTANTIATE_TEST_SUITE_P(Cases, ApplicationNotFound,
                         ::testing::Values(NotFoundCase{"launch_disabled", 0, true, false, false},
                                           NotFoundCase{"no_volumes", 1, false, false, false},
                                           NotFoundCase{"no_volume_holds_it", 1, false, true, false},
                                           NotFoundCase{"volume_without_protocol_ends_search", 1, true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplicationOption, AnInvalidVolumePathIsRefused) {
  // Both nodes state their true length of 4 and the second is the end node, so the refusal comes
  // from the first node's type and subtype, not from a broken length or a missing end.
  sim::FirmwareVolume::install(p, kVolumeA, {application_file()}, custom_path({0x04, 0x77, 4, 0, 0x7F, 0xFF, 4, 0}));
  EXPECT_EQ(launch::create_application_option(1), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(has_order());
}

TEST_F(ApplicationOption, AllocationFailuresAreReportedAndWriteNothingHalfway) {
  sim::FirmwareVolume::install(p, kVolumeA, {application_file()});
  unsigned n = 1;
  // Fails the first allocation, then the second, and so on, until a pass makes fewer than n
  // allocations and succeeds. The passes share one platform, so each failed pass must leave
  // nothing behind for the next.
  for (;; ++n) {
    p.pool.fail_nth(n);
    const EFI_STATUS s = launch::create_application_option(1);
    p.pool.fail_nth(0);
    if (s == EFI_SUCCESS) break;
    EXPECT_TRUE(s == EFI_OUT_OF_RESOURCES || s == EFI_NOT_FOUND) << n << " " << sim::status_name(s);
    // Either both the order entry and the option exist, or neither does.
    EXPECT_EQ(has_order(), has_option(0)) << n;
    EXPECT_FALSE(has_order()) << n;
    EXPECT_EQ(p.pool.outstanding(), 0u) << n << ": " << p.pool.report();
  }
  // n is the pass that succeeded, so more than 5 means that at least five different allocations
  // were failed.
  EXPECT_GT(n, 5u);
  EXPECT_TRUE(has_option(0));
  expect_clean_frees();
}

}  // namespace
}  // namespace launch_test
