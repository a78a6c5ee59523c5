// The shipped image-security-driver.efi halts the platform at SMM ready-to-lock
// after a late image: one status code report, then its PAUSE loop, which the
// loader's watchdog ends as "platform halted".
#include <gtest/gtest.h>

#include "common/uefi/security_arch.h"
#include "sim/device_path_builder.h"
#include "sim/pe/runner.h"
#include "sim/platform.h"
#include "sim/platform_protocols/platform_protocols.h"
#include "sim/text.h"

namespace {

class SecurityImage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    runner = sim::pe::Runner::create(p, &error);
    ASSERT_NE(runner, nullptr) << error;
    image = runner->load(std::string(DXE_EFI_DIR) + "/image-security-driver.efi", &error);
    ASSERT_NE(image, nullptr) << error;
  }

  // FileAuthentication of an option ROM path with a small buffer.
  EFI_STATUS authenticate() {
    void* interface = nullptr;
    EXPECT_EQ(p.protocols.locate_protocol(EFI_SECURITY2_ARCH_PROTOCOL_GUID, nullptr, &interface), EFI_SUCCESS);
    auto* s2 = static_cast<EFI_SECURITY2_ARCH_PROTOCOL*>(interface);
    EFI_STATUS status = EFI_NOT_STARTED;
    const sim::pe::Outcome o =
        runner->run([&] { status = s2->FileAuthentication(s2, sim::as_path(rom), buffer, sizeof buffer, FALSE); });
    EXPECT_TRUE(o.returned()) << o.describe();
    return status;
  }

  // Declared before runner, so it is destroyed after the runner created from it.
  sim::Platform p;
  std::unique_ptr<sim::pe::Runner> runner;
  const sim::pe::LoadedImage* image = nullptr;
  std::vector<uint8_t> rom = sim::PathBuilder().pci_root().pci(0x1C, 0).pci(0, 0).offset_range(0, 0x7FFF).end();
  uint8_t buffer[64] = {'M', 'Z'};
};

TEST_F(SecurityImage, ALateImageHaltsThePlatformAtReadyToLock) {
  sim::StatusCodeRecorder& codes = sim::install_status_code(p);
  EFI_STATUS status = EFI_NOT_STARTED;
  ASSERT_TRUE(runner->start(*image, &status).returned());
  ASSERT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(authenticate(), EFI_ACCESS_DENIED);  // deferred before End of DXE
  ASSERT_TRUE(runner->run([&] { p.signal_event_group(sim::kEndOfDxeEventGroup); }).returned());
  EXPECT_EQ(authenticate(), EFI_SUCCESS);  // admitted late
  // The halt comes back as an Outcome, so the test goes on and can read the recorded reports.
  const sim::pe::Outcome o = runner->run([&] { sim::install_smm_ready_to_lock(p); });
  EXPECT_TRUE(o.halted()) << o.describe();
  EXPECT_EQ(o.image, "image-security-driver.efi");
  EXPECT_TRUE(p.hardware.halted);
  ASSERT_EQ(codes.reports.size(), 1u);
  EXPECT_EQ(codes.reports[0].type, 0x90000002u);
  EXPECT_EQ(codes.reports[0].value, 0x03050007u);
  EXPECT_EQ(sim::guid_to_string(codes.reports[0].caller), "F80697E9-7FD6-4665-8646-88E33EF71DFC");
}

// Here the lock comes before any late admission, and the admission that follows must not halt.
TEST_F(SecurityImage, ReadyToLockBeforeEndOfDxeDoesNotHalt) {
  EFI_STATUS status = EFI_NOT_STARTED;
  ASSERT_TRUE(runner->start(*image, &status).returned());
  ASSERT_TRUE(runner->run([&] { sim::install_smm_ready_to_lock(p); }).returned());
  ASSERT_TRUE(runner->run([&] { p.signal_event_group(sim::kEndOfDxeEventGroup); }).returned());
  EXPECT_EQ(authenticate(), EFI_SUCCESS);
  EXPECT_FALSE(p.hardware.halted);
}

}  // namespace
