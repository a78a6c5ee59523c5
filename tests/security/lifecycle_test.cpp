// Start-up, the published protocols, End of DXE and the SMM ready-to-lock halt,
// and the road of one option ROM image from its refusal to the halt.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/uefi/smm_ready_to_lock.h"
#include "security/lifecycle.h"
#include "security/origin.h"
#include "sim/devices/devices.h"
#include "sim/firmware_volume.h"
#include "sim/platform_protocols/platform_protocols.h"
#include "sim/text.h"
#include "tests/security/fixture.h"

namespace security_test {
namespace {

const EFI_GUID kTrustedFv = guid(0x50);

class Lifecycle : public SecurityTest {
 protected:
  sim::Event* ready_to_lock_event() {
    for (auto& e : p.events.all())
      if (e->notify == security::ready_to_lock_callback) return e.get();
    return nullptr;
  }
  void end_of_dxe() { p.signal_event_group(sim::kEndOfDxeEventGroup); }
  // Installs the ready-to-lock protocol; true when the platform halted.
  bool ready_to_lock() {
    return p.run_until_halt([&] { sim::install_smm_ready_to_lock(p); });
  }
  std::vector<uint8_t> pci = sim::PathBuilder().pci_root().pci(0x1C, 0).pci(0, 0).end();
  std::vector<uint8_t> rom = sim::PathBuilder().append(pci).offset_range(0, 0x7FFF).end();
};

TEST_F(Lifecycle, ProtocolsOnTheirHandles) {
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(p.start_driver(ImageSecurityDriverEntry, &image), EFI_SUCCESS);
  const EFI_HANDLE handle = security::state.security_handle;
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(p.protocols.find(handle, EFI_SECURITY2_ARCH_PROTOCOL_GUID), nullptr);
  EXPECT_NE(p.protocols.find(handle, EFI_SECURITY_ARCH_PROTOCOL_GUID), nullptr);
  EXPECT_EQ(p.protocols.find(handle, EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID), nullptr);
  EXPECT_EQ(p.protocols.handles_with(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID).size(), 1u);
  // Security2 is installed first, with Security, in one call.
  EXPECT_EQ(
      p.calls.count("InstallMultipleProtocolInterfaces", sim::guid_to_string(EFI_SECURITY2_ARCH_PROTOCOL_GUID) + " " +
                                                             sim::guid_to_string(EFI_SECURITY_ARCH_PROTOCOL_GUID)),
      1u);
  // The ready-to-lock callback ran at once and keeps waiting.
  ASSERT_NE(ready_to_lock_event(), nullptr);
  EXPECT_EQ(ready_to_lock_event()->notify_count, 1u);
  EXPECT_FALSE(ready_to_lock_event()->closed);
  // The driver keeps only its registry.
  EXPECT_EQ(p.pool.outstanding(), 1u) << p.pool.report();
}

// The driver's own start-up (ReadyToBoot event, volume and trigger notifications),
// then the driver entry (the two installations, End of DXE, SMM ready-to-lock),
// in their order.
TEST_F(Lifecycle, StartupAndEntryOrder) {
  start();
  const std::set<std::string> watched = {"CreateEventEx", "RegisterProtocolNotify",
                                         "InstallMultipleProtocolInterfaces"};
  std::vector<std::string> seen;
  for (const sim::Call& c : p.calls.entries)
    if (watched.count(c.service)) seen.push_back(c.service + " " + c.detail);
  const std::vector<std::string> expected = {
      "CreateEventEx 7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B",           // ReadyToBoot
      "RegisterProtocolNotify 220E73B6-6BDB-4413-8405-B974B108619A",  // firmware volumes
      "RegisterProtocolNotify 3AA83745-9454-4F7A-A7C0-90DBD02FAB8E",  // verification trigger
      "InstallMultipleProtocolInterfaces 94AB2F58-1438-4EF1-9152-18941A3A0E68 A46423E3-4617-49F1-B9FF-D1BFA9115839",
      "InstallMultipleProtocolInterfaces 15853D7C-3DDF-43E0-A1CB-EBF85B8F872C",
      "CreateEventEx 02CE967A-DD7E-4FFC-9EE7-810CF0470880",           // End of DXE
      "RegisterProtocolNotify 60FF8964-E906-41D0-AFED-F241E974E08E",  // SMM ready-to-lock
  };
  EXPECT_EQ(seen, expected);
  // The trigger event is armed but not signalled: the verification handler is not registered yet.
  EXPECT_EQ(security::state.handler_count, 2u);
}

TEST_F(Lifecycle, LateImageHaltsAtReadyToLockWithOneReport) {
  sim::StatusCodeRecorder& codes = sim::install_status_code(p);
  start();
  end_of_dxe();
  EXPECT_EQ(authenticate(rom), EFI_SUCCESS);
  EXPECT_TRUE(ready_to_lock());
  ASSERT_EQ(codes.reports.size(), 1u);
  const sim::StatusCodeReport& r = codes.reports[0];
  EXPECT_EQ(r.type, 0x90000002u);
  EXPECT_EQ(r.value, 0x03050007u);
  EXPECT_EQ(r.instance, 0u);
  EXPECT_EQ(sim::guid_to_string(r.caller), "F80697E9-7FD6-4665-8646-88E33EF71DFC");
  EXPECT_FALSE(r.has_data);
  EXPECT_TRUE(ready_to_lock_event()->closed);
}

TEST_F(Lifecycle, HaltWithoutStatusCodeProtocol) {
  start();
  end_of_dxe();
  EXPECT_EQ(authenticate(rom), EFI_SUCCESS);
  EXPECT_TRUE(ready_to_lock());
}

// No halt and no report: the event is closed and what follows changes nothing.
struct QuietCase {
  const char* name;
  bool lock_before_start;
  bool lock_before_end_of_dxe;
};

class QuietReadyToLock : public Lifecycle, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(QuietReadyToLock, NeverHalts) {
  const QuietCase& c = GetParam();
  sim::StatusCodeRecorder& codes = sim::install_status_code(p);
  if (c.lock_before_start) sim::install_smm_ready_to_lock(p);
  start();
  if (c.lock_before_end_of_dxe) EXPECT_FALSE(ready_to_lock());
  end_of_dxe();
  if (!c.lock_before_start && !c.lock_before_end_of_dxe) {
    EXPECT_FALSE(ready_to_lock());  // no late image yet
  }
  EXPECT_TRUE(ready_to_lock_event()->closed);
  EXPECT_EQ(authenticate(rom), EFI_SUCCESS);
  EXPECT_TRUE(security::state.late_image);
  EXPECT_FALSE(ready_to_lock());
  EXPECT_TRUE(codes.reports.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, QuietReadyToLock,
                         ::testing::Values(QuietCase{"installed_before_start", true, false},
                                           QuietCase{"before_end_of_dxe", false, true},
                                           QuietCase{"no_late_image_yet", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Images from a trusted volume skip the deferral check and so never raise the flag.
TEST_F(Lifecycle, TrustedVolumeImageDoesNotHalt) {
  p.hobs.add_raw(descriptor_record({{kTrustedFv, 0, 0, kTrusted}}));
  start();
  sim::FirmwareVolume::install(p, kTrustedFv, {});
  const std::vector<uint8_t> file = sim::PathBuilder().fv(kTrustedFv).fv_file(guid(0x51)).end();
  EXPECT_EQ(authenticate(file), EFI_SUCCESS);  // never deferred, even before End of DXE
  EXPECT_EQ(security::state.deferred_count, 0u);
  end_of_dxe();
  EXPECT_EQ(authenticate(file), EFI_SUCCESS);
  EXPECT_FALSE(security::state.late_image);
  EXPECT_FALSE(ready_to_lock());
}

// The road of one option ROM image through the driver: refused and listed
// before End of DXE, reported by GetImageInfo, admitted after End of DXE, and the
// platform halted at SMM ready-to-lock with one status code.
TEST_F(Lifecycle, RoadOfAnOptionRom) {
  sim::StatusCodeRecorder& codes = sim::install_status_code(p);
  sim::PciIoDevice& device = sim::install_pci_io(p, pci, 0);
  start();
  ASSERT_EQ(security::image_origin(sim::as_path(rom)), security::kOriginOptionRom);
  EXPECT_EQ(device.attribute_calls, 1u);

  EXPECT_EQ(authenticate(rom, true, TRUE), EFI_ACCESS_DENIED);
  EXPECT_EQ(authenticate(rom, true, TRUE), EFI_ACCESS_DENIED);
  ASSERT_EQ(deferred_paths(), std::vector<std::vector<uint8_t>>{rom});
  EXPECT_EQ(image_info(0).boot_option, TRUE);

  end_of_dxe();
  EXPECT_EQ(authenticate(rom, true, TRUE), EFI_SUCCESS);
  EXPECT_TRUE(deferred_paths().empty());
  EXPECT_TRUE(codes.reports.empty());

  EXPECT_TRUE(ready_to_lock());
  ASSERT_EQ(codes.reports.size(), 1u);
  EXPECT_EQ(codes.reports[0].value, 0x03050007u);
  // Registry, and the emptied deferred list array.
  EXPECT_EQ(p.pool.outstanding(), 2u) << p.pool.report();
}

}  // namespace
}  // namespace security_test
