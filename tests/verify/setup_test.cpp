// Secure Boot set-up through the started driver: the trigger protocol's arrival
// captures "SecureBoot", fixes the policies, locates the signature service and
// registers the image verification handler.
#include <gtest/gtest.h>

#include <optional>

#include "common/startup.h"
#include "common/uefi/verification_trigger.h"
#include "security/entry.h"
#include "security/lifecycle.h"
#include "security/state.h"
#include "security/verify/handler.h"
#include "security/verify/setup.h"
#include "security/verify/state.h"
#include "sim/crypto/signature_service.h"
#include "sim/platform.h"

namespace {

using security::verify::image_verification_handler;

struct SetUp : ::testing::Test {
  sim::Platform p;
  SetUp() {
    security::state = {};
    security::verify::state = {};
    p.hobs.add_guid(startup::kSettleSkipHobGuid, {});
  }
  ~SetUp() override {
    security::state = {};
    security::verify::state = {};
  }
  void start() { ASSERT_EQ(p.start_driver(ImageSecurityDriverEntry), EFI_SUCCESS); }
  void trigger() {
    EFI_HANDLE handle = nullptr;
    p.protocols.install(&handle, verification_trigger::kProtocolGuid, nullptr);
  }
  size_t verification_entries() const {
    size_t n = 0;
    for (UINT32 i = 0; i < security::state.handler_count; ++i)
      n += security::state.handlers[i].handler == image_verification_handler &&
           security::state.handlers[i].mask == 0x80000001u;
    return n;
  }
};

struct FlagCase {
  const char* name;
  std::optional<std::vector<uint8_t>> value;  // none: no variable
  uint32_t attributes;
  // Anything but EFI_SUCCESS makes the read fail even though the variable exists.
  EFI_STATUS read_failure;
  UINT8 flag;
};

class SecureBootFlag : public SetUp, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(SecureBootFlag, IsEnforcedUnlessTheVariableIsBelievable) {
  const FlagCase& c = GetParam();
  if (c.value) p.variables.put(u"SecureBoot", EFI_GLOBAL_VARIABLE, c.attributes, *c.value);
  if (c.read_failure != EFI_SUCCESS) p.variables.fail_get(u"SecureBoot", c.read_failure);
  start();
  // Starting the driver must not register the handler by itself; the entry has to come from the
  // trigger.
  EXPECT_EQ(verification_entries(), 0u);
  trigger();
  const auto& setup = security::verify::state.setup;
  EXPECT_EQ(setup.secure_boot, c.flag);
  EXPECT_EQ(setup.policy[4], 4);
  EXPECT_EQ(setup.policy[5], 4);
  EXPECT_EQ(setup.policy[6], 4);
  // No signature service exists in this test, yet the handler is still registered, as the next
  // check shows.
  EXPECT_EQ(setup.service, nullptr);
  EXPECT_EQ(verification_entries(), 1u);
}

// Attributes 6 are boot service plus runtime access; 7 adds non-volatile and 2 lacks runtime. A
// stored 0 is accepted only as one readable byte with attributes 6, otherwise the flag becomes 1.
// The value 5 shows that an accepted byte is kept as it is.
INSTANTIATE_TEST_SUITE_P(
    Variables, SecureBootFlag,
    ::testing::Values(FlagCase{"absent", std::nullopt, 0, EFI_SUCCESS, 1},
                      FlagCase{"off", std::vector<uint8_t>{0}, 6, EFI_SUCCESS, 0},
                      FlagCase{"on", std::vector<uint8_t>{1}, 6, EFI_SUCCESS, 1},
                      FlagCase{"off_but_non_volatile", std::vector<uint8_t>{0}, 7, EFI_SUCCESS, 1},
                      FlagCase{"off_boot_services_only", std::vector<uint8_t>{0}, 2, EFI_SUCCESS, 1},
                      FlagCase{"off_but_two_bytes", std::vector<uint8_t>{0, 0}, 6, EFI_SUCCESS, 1},
                      FlagCase{"off_but_unreadable", std::vector<uint8_t>{0}, 6, EFI_DEVICE_ERROR, 1},
                      FlagCase{"other_value_kept", std::vector<uint8_t>{5}, 6, EFI_SUCCESS, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetUp, EveryTriggerRunsTheWholeSetUpAgain) {
  p.variables.put(u"SecureBoot", EFI_GLOBAL_VARIABLE, 6, {0});
  start();
  trigger();
  EXPECT_EQ(security::verify::state.setup.service, nullptr);
  // Created between the two triggers, so only the second set-up can find it.
  sim::crypto::SignatureService service(p);
  p.variables.put(u"SecureBoot", EFI_GLOBAL_VARIABLE, 6, {1});
  trigger();
  EXPECT_EQ(security::verify::state.setup.secure_boot, 1);
  EXPECT_EQ(security::verify::state.setup.service, service.interface());
  // Nothing removes duplicates: each trigger adds its own entry.
  EXPECT_EQ(verification_entries(), 2u);
  // Verification entries stay before the measurement handler.
  EXPECT_EQ(security::state.handlers[security::state.handler_count - 1].mask, 0x80000004u);
}

// A protocol installed before the driver starts is not picked up afterwards, so no entry appears.
TEST_F(SetUp, TriggerBeforeStartIsNeverSeen) {
  trigger();
  start();
  EXPECT_EQ(verification_entries(), 0u);
}

}  // namespace
