// The two front ends and the device-path veto handler, through the started driver.
#include <gtest/gtest.h>

#include "common/uefi/verification_trigger.h"
#include "security/lifecycle.h"
#include "security/origin.h"
#include "security/registry.h"
#include "security/verify/entry_points.h"
#include "security/veto.h"
#include "sim/devices/devices.h"
#include "sim/platform_protocols/platform_protocols.h"
#include "tests/security/fixture.h"

namespace security_test {
namespace {

// Handlers are plain function pointers without a context argument, so the fakes record their calls
// in globals.
std::vector<const void*> g_seen_paths;
int g_verify_calls = 0;
EFI_STATUS g_verify_result = EFI_SUCCESS;

// Expects status 0, so it suits tests that reach it through FileAuthentication; a non-zero state
// passed on to it would fail the test.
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
  // GoogleTest builds a new fixture for each test, but the globals outlive it and would carry
  // counts and a refusing result into the next test.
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

// Neither the fake registered with mask 0x80000001 nor the veto protocol is consulted here, yet
// the call succeeds. A null path is still rejected.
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
// Checks what the state front end fills in for the arguments its callers cannot give: no buffer,
// size 0 and a FALSE boot policy.
EFI_STATUS state_handler(UINT32 status, const EFI_DEVICE_PATH_PROTOCOL*, void* buffer, UINTN size, BOOLEAN policy) {
  g_state_statuses.push_back(status);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(policy, FALSE);
  return EFI_SUCCESS;
}

TEST_F(FrontEnds, FileAuthenticationStateDispatchesWithTheStateBit) {
  start();
  // The fixture's constructor does not reset this list, so the test clears it itself.
  g_state_statuses.clear();
  ASSERT_EQ(security::register_security_handler(state_handler, 0x10), EFI_SUCCESS);
  EFI_SECURITY_ARCH_PROTOCOL* s = security();
  EXPECT_EQ(s->FileAuthenticationState(s, 0x1234, sim::as_path(disk_file)), EFI_SUCCESS);
  // One entry means one call, and 0x1234 shows that the whole status arrives, not just the bits
  // that pick the handler.
  EXPECT_EQ(g_state_statuses, std::vector<uint32_t>{0x1234});
}

TEST_F(FrontEnds, RefusalByVerificationSkipsMeasurement) {
  start();
  // Past End of DXE the image is no longer held back by deferral, so the result comes from the
  // handlers.
  p.signal_event_group(sim::kEndOfDxeEventGroup);
  // Index 1 is the measurement handler only until the next line registers verification ahead of
  // it. Swapping the pointer in place keeps its mask and position; after the registration this
  // would overwrite the wrong entry.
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
  // The list must hold exactly one null pointer: the handler ran once and got no path. An empty
  // list would mean it was not reached.
  EXPECT_EQ(g_seen_paths, std::vector<const void*>{nullptr});
  EXPECT_FALSE(security::state.late_image);
  EXPECT_EQ(security::state.deferred_count, 0u);
}

// Without a buffer the request succeeds even before End of DXE and leaves nothing on the deferred
// list. With neither path nor buffer there is nothing to judge, and the call is rejected.
TEST_F(FrontEnds, BarePathSkipsDeferral) {
  start();
  EXPECT_EQ(authenticate(disk_file, false), EFI_SUCCESS);
  EXPECT_EQ(security::state.deferred_count, 0u);
  EFI_SECURITY2_ARCH_PROTOCOL* s2 = security2();
  EXPECT_EQ(s2->FileAuthentication(s2, nullptr, nullptr, 0, FALSE), EFI_INVALID_PARAMETER);
}

// Each handler's view of the origin of the image it is given.
std::vector<std::pair<const char*, UINT32>> g_origins;
std::vector<uint8_t> g_nested_path;
EFI_SECURITY2_ARCH_PROTOCOL* g_security2 = nullptr;

EFI_STATUS origin_seen_by_verification(UINT32, const EFI_DEVICE_PATH_PROTOCOL* file, void*, UINTN, BOOLEAN) {
  g_origins.emplace_back("verify", security::request_origin(file));
  // A request made from inside a handler has its own origin and leaves the outer one as it was.
  if (!g_nested_path.empty()) {
    std::vector<uint8_t> nested;
    nested.swap(g_nested_path);
    static uint8_t image[64] = {'M', 'Z'};
    EXPECT_EQ(g_security2->FileAuthentication(g_security2, sim::as_path(nested), image, sizeof image, FALSE),
              EFI_SUCCESS);
    g_origins.emplace_back("verify, after the nested request", security::request_origin(file));
  }
  return EFI_SUCCESS;
}

EFI_STATUS origin_seen_by_measurement(UINT32, const EFI_DEVICE_PATH_PROTOCOL* file, void*, UINTN, BOOLEAN) {
  g_origins.emplace_back("measure", security::request_origin(file));
  return EFI_SUCCESS;
}

// FileAuthentication classifies the image once; every handler takes that origin.
TEST_F(FrontEnds, OriginIsClassifiedOncePerRequest) {
  start();
  p.signal_event_group(sim::kEndOfDxeEventGroup);
  const std::vector<uint8_t> disk = sim::PathBuilder().pci_root().pci(0x17, 0).end();
  const std::vector<uint8_t> stick = sim::PathBuilder().pci_root().pci(0x14, 0).end();
  sim::install_block_device(p, disk, false);
  sim::install_block_device(p, stick, true);
  security::state.handlers[1].handler = origin_seen_by_measurement;
  ASSERT_EQ(security::register_security_handler(origin_seen_by_verification, 0x80000001), EFI_SUCCESS);
  g_origins.clear();
  g_security2 = security2();
  g_nested_path = sim::PathBuilder().pci_root().pci(0x14, 0).file(u"\\b.efi").end();
  const size_t lookups_before = p.calls.count("LocateDevicePath");
  EXPECT_EQ(authenticate(sim::PathBuilder().pci_root().pci(0x17, 0).file(u"\\a.efi").end()), EFI_SUCCESS);
  const std::vector<std::pair<const char*, UINT32>> want = {
      {"verify", security::kOriginFixedMedia},
      {"verify", security::kOriginRemovableMedia},
      {"measure", security::kOriginRemovableMedia},
      {"verify, after the nested request", security::kOriginFixedMedia},
      {"measure", security::kOriginFixedMedia}};
  ASSERT_EQ(g_origins.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_STREQ(g_origins[i].first, want[i].first) << i;
    EXPECT_EQ(g_origins[i].second, want[i].second) << i;
  }
  EXPECT_EQ(p.calls.count("LocateDevicePath") - lookups_before, 2u) << "one classification per request";
  EXPECT_EQ(security::state.request.file, nullptr) << "no request in progress afterwards";
}

// status is what the veto protocol returns, verdict what it reports for the path, and expected
// what FileAuthentication must then return.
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
  // Verdicts are keyed by the path's bytes, so this must be the same path that is authenticated
  // below.
  veto.verdicts[path] = c.verdict;
  veto.status = c.status;
  EXPECT_EQ(authenticate(path), c.expected);
  // Requests without a buffer reach the veto handler too.
  EXPECT_EQ(authenticate(path, false), c.expected);
  // One check per request: the outcome of the first is not reused for the second.
  EXPECT_EQ(veto.checked.size(), 2u);
}

// Only verdict 1 together with exactly EFI_SUCCESS refuses the image. With a warning or an error
// the verdict is ignored, so the same 1 lets the image through. The case names become test name
// suffixes and must be unique.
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
  // The protocol is not installed yet, so this lookup fails and the image is admitted. The failure
  // must not be remembered, or the veto below would be missed.
  EXPECT_EQ(p.calls.count("LocateProtocol", veto_guid), 1u);
  sim::VetoProtocol& veto = sim::install_veto(p);
  veto.verdicts[disk_file] = 1;
  EXPECT_EQ(authenticate(disk_file), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(authenticate(disk_file), EFI_SECURITY_VIOLATION);
  // Three requests but two lookups: the first failed, the second found the protocol, and the third
  // used the kept pointer.
  EXPECT_EQ(p.calls.count("LocateProtocol", veto_guid), 2u);
}

}  // namespace
}  // namespace security_test
