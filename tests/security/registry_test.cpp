// The handler registry: measure-last order, growth by 16, eligibility by request
// kind and operation set, the first error ends dispatch, and registration from
// inside a handler.
#include <gtest/gtest.h>

#include <vector>

#include "common/startup.h"
#include "security/registry.h"
#include "security/state.h"
#include "sim/device_path_builder.h"
#include "sim/platform.h"

namespace {

// Handlers are plain function pointers whose arguments carry no context of the caller's, so the
// calls are recorded in a global. The fixture clears it for each test.
std::vector<int> g_calls;
// Indexed by the recorder's number, so N must stay between 0 and 7.
EFI_STATUS g_results[8];

// Each N gives a separate function, which lets a test register several handlers, tell them apart
// in order() and choose the result of each through g_results.
template <int N>
EFI_STATUS recorder(UINT32, const EFI_DEVICE_PATH_PROTOCOL*, void*, UINTN, BOOLEAN) {
  g_calls.push_back(N);
  return g_results[N];
}

class Registry : public ::testing::Test {
 protected:
  Registry() {
    // Members are constructed before this body runs, so p is already usable. Its system table has
    // to be cached first because the registry allocates from p's pool.
    startup::cache_firmware_tables(nullptr, p.system_table());
    // The registry is global and outlives a test. Without this reset it would still hold the
    // entries and the array pointer from the previous test's platform.
    security::state = {};
    g_calls.clear();
    for (EFI_STATUS& r : g_results) r = EFI_SUCCESS;
  }
  // Returns a copy, so a snapshot taken before a registration stays valid when that registration
  // moves the array.
  std::vector<security::SecurityHandler> order() const {
    std::vector<security::SecurityHandler> out;
    for (UINT32 i = 0; i < security::state.handler_count; ++i) out.push_back(security::state.handlers[i].handler);
    return out;
  }
  sim::Platform p;
  std::vector<uint8_t> path = sim::PathBuilder().pci_root().pci(1, 0).end();
  uint8_t buffer[16] = {};
};

// The order grows as 1, then 2 1, then 2 1 3, then 2 4 1 3. The last handler has no measure bit
// and goes in at index 3 - 2 = 1, after the other plain handlers and before the first measure
// handler.
TEST_F(Registry, MeasureBitHandlersStayLast) {
  EXPECT_EQ(security::register_security_handler(recorder<1>, 0x04), EFI_SUCCESS);
  EXPECT_EQ(security::register_security_handler(recorder<2>, 0x01), EFI_SUCCESS);
  EXPECT_EQ(security::register_security_handler(recorder<3>, 0x04), EFI_SUCCESS);
  EXPECT_EQ(security::register_security_handler(recorder<4>, 0x08), EFI_SUCCESS);
  EXPECT_EQ(order(), (std::vector<security::SecurityHandler>{recorder<2>, recorder<4>, recorder<1>, recorder<3>}));
  EXPECT_EQ(security::state.measure_count, 2u);
}

TEST_F(Registry, GrowsBySixteenKeepingOrder) {
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(security::register_security_handler(i % 2 ? recorder<1> : recorder<2>, 0x01), EFI_SUCCESS);
  EXPECT_EQ(security::state.handler_capacity, 16u);
  // The handler array is the only pool allocation at this point, so a count of one after growth as
  // well shows that no array was leaked.
  EXPECT_EQ(p.pool.outstanding(), 1u);
  const std::vector<security::SecurityHandler> before = order();
  ASSERT_EQ(security::register_security_handler(recorder<3>, 0x01), EFI_SUCCESS);
  EXPECT_EQ(security::state.handler_capacity, 32u);
  std::vector<security::SecurityHandler> expected = before;
  expected.push_back(recorder<3>);
  EXPECT_EQ(order(), expected);
  EXPECT_EQ(p.pool.outstanding(), 1u);  // the old array was freed
}

// Out of pool: the registration is refused and the registry keeps its entries.
TEST_F(Registry, FailedGrowthKeepsExistingEntries) {
  // Makes the next allocation fail. The empty registry has no array yet, so even the first
  // registration has to allocate.
  p.pool.fail_nth(1);
  EXPECT_EQ(security::register_security_handler(recorder<1>, 0x01), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(security::state.handler_count, 0u);
  // Sixteen entries fill the array exactly, which forces the next registration to allocate again
  // and meet the second failure.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(security::register_security_handler(recorder<1>, 0x04), EFI_SUCCESS);
  const std::vector<security::SecurityHandler> before = order();
  p.pool.fail_nth(1);
  EXPECT_EQ(security::register_security_handler(recorder<2>, 0x01), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(order(), before);
  EXPECT_EQ(security::state.measure_count, 16u);
  // The failure applies to one allocation only, so the retry succeeds. All sixteen existing
  // entries are measure handlers, so the new plain one lands at the front.
  EXPECT_EQ(security::register_security_handler(recorder<2>, 0x01), EFI_SUCCESS);
  EXPECT_EQ(order().front(), recorder<2>);
}

// A handler registered with mask is dispatched with operations, and called says whether it should
// have run.
struct EligibilityCase {
  const char* name;
  UINT32 mask;
  UINT32 operations;
  bool with_buffer;
  bool called;
};

class Eligibility : public Registry, public ::testing::WithParamInterface<EligibilityCase> {};

TEST_P(Eligibility, ByRequestKindAndOperations) {
  const EligibilityCase& c = GetParam();
  EXPECT_EQ(security::register_security_handler(recorder<1>, c.mask), EFI_SUCCESS);
  // The path is passed in every case, so only the buffer and the operation set vary. The dispatch
  // succeeds even when no handler was eligible.
  EXPECT_EQ(security::dispatch(c.operations, 0, sim::as_path(path), c.with_buffer ? buffer : nullptr,
                               c.with_buffer ? sizeof buffer : 0, FALSE),
            EFI_SUCCESS);
  EXPECT_EQ(g_calls.size(), c.called ? 1u : 0u);
}

// Bit 0x08 decides what a missing buffer means: mask 0x01 is skipped without one, 0x09 still runs,
// and 0x08 alone is skipped when there is one. The mask must also share an operation with the
// request, so 0x09 does not run for 0x10. Bit 0x80000000 does not count as an operation, even when
// the request has every bit set.
INSTANTIATE_TEST_SUITE_P(
    Cases, Eligibility,
    ::testing::Values(EligibilityCase{"path_only_handler_skipped_with_buffer", 0x08, 0x0F, true, false},
                      EligibilityCase{"verify_handler_with_buffer", 0x01, 0x0F, true, true},
                      EligibilityCase{"verify_handler_skipped_without_buffer", 0x01, 0x0F, false, false},
                      EligibilityCase{"measure_handler_skipped_without_buffer", 0x04, 0x0F, false, false},
                      EligibilityCase{"veto_mask_without_buffer", 0x09, 0x0F, false, true},
                      EligibilityCase{"veto_mask_skipped_for_state", 0x09, 0x10, false, false},
                      EligibilityCase{"state_handler_for_state", 0x10, 0x10, false, true},
                      EligibilityCase{"image_required_bit_alone_never", 0x80000000, 0xFFFFFFFF, true, false},
                      EligibilityCase{"bit02_handler_with_buffer", 0x02, 0x0F, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Registry, FirstErrorEndsDispatchWarningsPass) {
  EXPECT_EQ(security::register_security_handler(recorder<1>, 0x01), EFI_SUCCESS);
  EXPECT_EQ(security::register_security_handler(recorder<2>, 0x01), EFI_SUCCESS);
  EXPECT_EQ(security::register_security_handler(recorder<3>, 0x04), EFI_SUCCESS);
  // EFI warnings leave the top bit clear and errors set it, so this result lets dispatch go on to
  // recorder<2>, whose error then keeps recorder<3> from running.
  g_results[1] = EFI_WARN_DELETE_FAILURE;
  g_results[2] = EFI_SECURITY_VIOLATION;
  EXPECT_EQ(security::dispatch(0x0F, 0, sim::as_path(path), buffer, sizeof buffer, FALSE), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(g_calls, (std::vector<int>{1, 2}));
}

TEST_F(Registry, NeitherPathNorBufferIsInvalidEvenWhenEmpty) {
  EXPECT_EQ(security::dispatch(0x0F, 0, nullptr, nullptr, 0, FALSE), EFI_INVALID_PARAMETER);
  // A path alone is a valid request, and with no handlers registered there is nothing to refuse
  // it.
  EXPECT_EQ(security::dispatch(0x0F, 0, sim::as_path(path), nullptr, 0, FALSE), EFI_SUCCESS);
}

// A handler that registers two more handlers while it runs: the array moves
// (capacity 16 is exceeded) and the new non-measure handler runs in the same
// dispatch, before the measure handler.
EFI_STATUS registering_handler(UINT32, const EFI_DEVICE_PATH_PROTOCOL*, void*, UINTN, BOOLEAN) {
  g_calls.push_back(0);
  // With the two handlers registered by the test this makes 18 entries, past the capacity of 16.
  // Mask 0x10 shares nothing with the dispatched 0x0F, so these sixteen move the array without
  // showing up in g_calls.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(security::register_security_handler(recorder<5>, 0x10), EFI_SUCCESS);
  EXPECT_EQ(security::register_security_handler(recorder<2>, 0x01), EFI_SUCCESS);
  return EFI_SUCCESS;
}

TEST_F(Registry, HandlerMayRegisterHandlers) {
  EXPECT_EQ(security::register_security_handler(registering_handler, 0x01), EFI_SUCCESS);
  EXPECT_EQ(security::register_security_handler(recorder<3>, 0x04), EFI_SUCCESS);
  // Kept only to compare addresses. Growth frees this array, so it must not be read through
  // afterwards.
  const void* old_array = security::state.handlers;
  EXPECT_EQ(security::dispatch(0x0F, 0, sim::as_path(path), buffer, sizeof buffer, FALSE), EFI_SUCCESS);
  EXPECT_NE(security::state.handlers, old_array);
  // Getting 2 between 0 and 3 requires dispatch to look up the array and the count again after
  // each handler. A pointer or count saved before the loop would go stale during the first call.
  EXPECT_EQ(g_calls, (std::vector<int>{0, 2, 3}));
  // Two from the test, sixteen for 0x10 and recorder<2> make 19.
  EXPECT_EQ(security::state.handler_count, 19u);
}

}  // namespace
