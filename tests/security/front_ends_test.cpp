// The two front ends and the device-path veto handler, through the started driver.
#include <gtest/gtest.h>

#include "common/uefi/verification_trigger.h"
#include "security/lifecycle.h"
#include "security/registry.h"
#include "security/verify/entry_points.h"
#include "security/veto.h"
#include "sim/platform_protocols/platform_protocols.h"
#include "tests/security/fixture.h"

namespace security_test {
namespace {

std::vector<const void*> g_seen_paths;
int g_verify_calls = 0;
EFI_STATUS g_verify_result = EFI_SUCCESS;

EFI_STATUS fake_verification(UINT32 status, const EFI_DEVICE_PATH_PROTOCOL* file, void*, UINTN, BOOLEAN) {
  ++g_verify_calls;
  g_seen_paths.push_back(file);
  EXPECT_EQ(status, 0u);
  return g_verify_result;
}

int g_measure_calls = 0;
EFI_STATUS fake_measurement(UINT32, const EFI_DEVICE_PATH_PROTOCOL*, void*, UINTN, BOOLEAN) {
  ++g_measure_calls;
  return EFI_SUCCESS;
}

class FrontEnds : public SecurityTest {
 protected:
  FrontEnds() {
    g_seen_paths.clear();
    g_verify_calls = g_measure_calls = 0;
    g_verify_result = EFI_SUCCESS;
  }
  std::vector<uint8_t> disk_file = sim::PathBuilder().pci_root().pci(3, 0).file(u"\\boot.efi").end();
};

TEST_F(FrontEnds, StartupRegistersVetoThenMeasurement) {
  start();
  ASSERT_EQ(security::state.handler_count, 2u);
  EXPECT_EQ(security::state.handlers[0].handler, security::device_path_veto_handler);
  EXPECT_EQ(security::state.handlers[0].mask, 0x00000009u);
  EXPECT_EQ(security::state.handlers[1].handler, security::verify::measure_image_handler);
  EXPECT_EQ(security::state.handlers[1].mask, 0x80000004u);
}

// The verification handler joins when the trigger protocol appears, before the
// measurement handler, whenever that happens.
TEST_F(FrontEnds, TriggerPlacesVerificationBeforeMeasurement) {
  start();
  EFI_HANDLE trigger = nullptr;
  p.protocols.install(&trigger, verification_trigger::kProtocolGuid, nullptr);
  ASSERT_EQ(security::state.handler_count, 3u);
  EXPECT_EQ(security::state.handlers[0].mask, 0x00000009u);
  EXPECT_EQ(security::state.handlers[1].mask, 0x80000001u);
  EXPECT_EQ(security::state.handlers[2].mask, 0x80000004u);
}

TEST_F(FrontEnds, TriggerInstalledBeforeStartIsNotSeen) {
  EFI_HANDLE trigger = nullptr;
  p.protocols.install(&trigger, verification_trigger::kProtocolGuid, nullptr);
  start();
  EXPECT_EQ(security::state.handler_count, 2u);
}

TEST_F(FrontEnds, FileAuthenticationStateCallsNoHandlerOfThisSystem) {
  start();
  ASSERT_EQ(security::register_security_handler(fake_verification, 0x80000001), EFI_SUCCESS);
  EFI_SECURITY_ARCH_PROTOCOL* s = security();
  sim::VetoProtocol& veto = sim::install_veto(p);
  EXPECT_EQ(s->FileAuthenticationState(s, 7, sim::as_path(disk_file)), EFI_SUCCESS);
  EXPECT_EQ(s->FileAuthenticationState(s, 7, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(g_verify_calls, 0);
  EXPECT_TRUE(veto.checked.empty());
}

std::vector<uint32_t> g_state_statuses;
EFI_STATUS state_handler(UINT32 status, const EFI_DEVICE_PATH_PROTOCOL*, void* buffer, UINTN size, BOOLEAN policy) {
  g_state_statuses.push_back(status);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(policy, FALSE);
  return EFI_SUCCESS;
}

TEST_F(FrontEnds, FileAuthenticationStateDispatchesWithTheStateBit) {
  start();
  g_state_statuses.clear();
  ASSERT_EQ(security::register_security_handler(state_handler, 0x10), EFI_SUCCESS);
  EFI_SECURITY_ARCH_PROTOCOL* s = security();
  EXPECT_EQ(s->FileAuthenticationState(s, 0x1234, sim::as_path(disk_file)), EFI_SUCCESS);
  EXPECT_EQ(g_state_statuses, std::vector<uint32_t>{0x1234});
}

TEST_F(FrontEnds, RefusalByVerificationSkipsMeasurement) {
  start();
  p.signal_event_group(sim::kEndOfDxeEventGroup);
  security::state.handlers[1].handler = fake_measurement;
  ASSERT_EQ(security::register_security_handler(fake_verification, 0x80000001), EFI_SUCCESS);
  g_verify_result = EFI_SECURITY_VIOLATION;
  EXPECT_EQ(authenticate(disk_file), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(g_verify_calls, 1);
  EXPECT_EQ(g_measure_calls, 0);
}

// A buffer with no path passes the deferral check at any time and dispatches with File NULL.
TEST_F(FrontEnds, BufferWithoutPathIsDispatched) {
  start();
  ASSERT_EQ(security::register_security_handler(fake_verification, 0x80000001), EFI_SUCCESS);
  EXPECT_EQ(authenticate({}), EFI_SUCCESS);
  EXPECT_EQ(g_seen_paths, std::vector<const void*>{nullptr});
  EXPECT_FALSE(security::state.late_image);
  EXPECT_EQ(security::state.deferred_count, 0u);
}

TEST_F(FrontEnds, BarePathSkipsDeferral) {
  start();
  EXPECT_EQ(authenticate(disk_file, false), EFI_SUCCESS);
  EXPECT_EQ(security::state.deferred_count, 0u);
  EFI_SECURITY2_ARCH_PROTOCOL* s2 = security2();
  EXPECT_EQ(s2->FileAuthentication(s2, nullptr, nullptr, 0, FALSE), EFI_INVALID_PARAMETER);
}

struct VetoCase {
  const char* name;
  EFI_STATUS status;
  UINT32 verdict;
  EFI_STATUS expected;
};

class Veto : public SecurityTest, public ::testing::WithParamInterface<VetoCase> {};

TEST_P(Veto, VerdictRules) {
  const VetoCase& c = GetParam();
  start();
  p.signal_event_group(sim::kEndOfDxeEventGroup);
  sim::VetoProtocol& veto = sim::install_veto(p);
  const std::vector<uint8_t> path = sim::PathBuilder().pci_root().pci(4, 1).file(u"x.efi").end();
  veto.verdicts[path] = c.verdict;
  veto.status = c.status;
  EXPECT_EQ(authenticate(path), c.expected);
  // Requests without a buffer reach the veto handler too.
  EXPECT_EQ(authenticate(path, false), c.expected);
  EXPECT_EQ(veto.checked.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, Veto,
                         ::testing::Values(VetoCase{"veto", EFI_SUCCESS, 1, EFI_SECURITY_VIOLATION},
                                           VetoCase{"none", EFI_SUCCESS, 0, EFI_SUCCESS},
                                           VetoCase{"allow", EFI_SUCCESS, 2, EFI_SUCCESS},
                                           VetoCase{"warning_with_veto", EFI_WARN_UNKNOWN_GLYPH, 1, EFI_SUCCESS},
                                           VetoCase{"error_with_veto", EFI_DEVICE_ERROR, 1, EFI_SUCCESS}),
                         [](const auto& info) { return std::string(info.param.name); });

// The protocol is looked up until found, then kept.
TEST_F(FrontEnds, VetoProtocolLocatedOnFirstUseAndKept) {
  start();
  p.signal_event_group(sim::kEndOfDxeEventGroup);
  const std::string veto_guid = "38D65EC3-8F39-4660-B8A6-F36AA3925475";
  EXPECT_EQ(authenticate(disk_file), EFI_SUCCESS);
  EXPECT_EQ(p.calls.count("LocateProtocol", veto_guid), 1u);
  sim::VetoProtocol& veto = sim::install_veto(p);
  veto.verdicts[disk_file] = 1;
  EXPECT_EQ(authenticate(disk_file), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(authenticate(disk_file), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(p.calls.count("LocateProtocol", veto_guid), 2u);
}

}  // namespace
}  // namespace security_test
