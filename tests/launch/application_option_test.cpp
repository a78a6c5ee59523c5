// The application option built from the firmware volume that holds the
// preparation application.
#include <gtest/gtest.h>

#include "launch/application_option.h"
#include "launch/load_option.h"
#include "tests/launch/fake_volume.h"
#include "tests/launch/fixture.h"

namespace launch_test {
namespace {

constexpr EFI_GUID kVolumeA = {0xA1, 0, 0, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr EFI_GUID kVolumeB = {0xB2, 0, 0, {2, 2, 2, 2, 2, 2, 2, 2}};
constexpr EFI_GUID kVolumeC = {0xC3, 0, 0, {3, 3, 3, 3, 3, 3, 3, 3}};
constexpr EFI_GUID kOtherFile = {0x12345678, 0, 0, {9, 9, 9, 9, 9, 9, 9, 9}};

std::vector<uint8_t> volume_path(const EFI_GUID& name) { return sim::DevicePathBuilder().fv(name).end(); }

FakeVolume::Section application_pe32() { return {launch::kApplicationFileGuid, EFI_SECTION_PE32, {'M', 'Z'}}; }

std::vector<uint8_t> expected_path(const EFI_GUID& volume) {
  return sim::DevicePathBuilder().fv(volume).fv_file(launch::kApplicationFileGuid).end();
}

class ApplicationOption : public LaunchTest {};

TEST_F(ApplicationOption, WrittenFromTheVolumeThatHoldsTheApplication) {
  FakeVolume a(volume_path(kVolumeA), {{kOtherFile, EFI_SECTION_PE32, {1}}});
  // The right file, but not a PE32 section.
  FakeVolume b(volume_path(kVolumeB), {{launch::kApplicationFileGuid, EFI_SECTION_RAW, {1}}, application_pe32()});
  FakeVolume c(volume_path(kVolumeC), {application_pe32()});
  a.install(p.protocols);
  b.install(p.protocols);
  c.install(p.protocols);
  ASSERT_EQ(launch::create_application_option(1), EFI_SUCCESS);
  EXPECT_EQ(c.reads, 0u) << "the search ends at the first volume that holds it";
  auto v = p.variables.find(u"SysPrep0000", EFI_GLOBAL_VARIABLE);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->attributes, 7u);
  EXPECT_EQ(v->data, load_option_bytes(0xB, u"QuillonBoot", expected_path(kVolumeB)));
  EXPECT_EQ(order(), (std::vector<uint16_t>{0}));
  EXPECT_EQ(p.pool.outstanding(), 0u) << p.pool.report();
  expect_clean_frees();
}

TEST_F(ApplicationOption, AVolumeWithoutDevicePathGivesTheFileNodeAlone) {
  FakeVolume a({}, {application_pe32()});
  a.install(p.protocols);
  put_order({0, 1, 3});
  ASSERT_EQ(launch::create_application_option(7), EFI_SUCCESS);
  auto v = p.variables.find(u"SysPrep0002", EFI_GLOBAL_VARIABLE);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->data,
            load_option_bytes(0xB, u"QuillonBoot", sim::DevicePathBuilder().fv_file(launch::kApplicationFileGuid).end()));
  EXPECT_EQ(order(), (std::vector<uint16_t>{2, 0, 1, 3}));
}

TEST_F(ApplicationOption, NotFoundCasesWriteNothing) {
  struct Case {
    const char* name;
    UINT32 launch_enabled;
    bool volume_with_application;
    bool broken_first_handle;
  } cases[] = {{"launch disabled", 0, true, false},
               {"no volumes", 1, false, false},
               {"no volume holds it", 1, false, true},
               {"a volume handle without its protocol ends the search", 1, true, true}};
  for (const Case& c : cases) {
    sim::Platform& q = p;
    std::vector<std::unique_ptr<FakeVolume>> volumes;
    if (c.broken_first_handle) {
      // Listed by LocateHandleBuffer, but HandleProtocol answers nothing usable:
      // the protocol is withdrawn between the two calls.
      volumes.push_back(std::make_unique<FakeVolume>(volume_path(kVolumeA), std::vector<FakeVolume::Section>{}));
    }
    if (c.volume_with_application)
      volumes.push_back(std::make_unique<FakeVolume>(volume_path(kVolumeB), std::vector{application_pe32()}));
    std::vector<EFI_HANDLE> handles;
    for (auto& v : volumes) handles.push_back(v->install(q.protocols));
    if (std::string(c.name) == "a volume handle without its protocol ends the search") {
      // Replace the first handle's interface by nothing.
      void* interface = q.protocols.find(handles[0], EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID);
      q.protocols.reinstall(handles[0], EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, interface, nullptr);
    }
    EXPECT_EQ(launch::create_application_option(c.launch_enabled), EFI_NOT_FOUND) << c.name;
    EXPECT_FALSE(has_option(0)) << c.name;
    EXPECT_FALSE(has_order()) << c.name;
    for (EFI_HANDLE h : handles) {
      void* interface = q.protocols.find(h, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID);
      q.protocols.uninstall(h, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, interface);
    }
    EXPECT_EQ(q.pool.outstanding(), 0u) << c.name << ": " << q.pool.report();
  }
}

TEST_F(ApplicationOption, AnInvalidVolumePathIsRefused) {
  std::vector<uint8_t> bad = {0x04, 0x77, 4, 0, 0x7F, 0xFF, 4, 0};  // media sub-type 0x77
  FakeVolume a(bad, {application_pe32()});
  a.install(p.protocols);
  EXPECT_EQ(launch::create_application_option(1), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(has_order());
}

TEST_F(ApplicationOption, AllocationFailuresAreReportedAndWriteNothingHalfway) {
  FakeVolume a(volume_path(kVolumeA), {application_pe32()});
  a.install(p.protocols);
  unsigned n = 1;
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
  EXPECT_GT(n, 5u);
  EXPECT_TRUE(has_option(0));
  expect_clean_frees();
}

}  // namespace
}  // namespace launch_test
