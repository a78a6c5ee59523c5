// The shared start-up: cached tables, the HOB list, and the settle delay on the
// 24-bit PM timer.
#include <gtest/gtest.h>

#include "common/platform.h"
#include "common/startup.h"
#include "sim/platform.h"

namespace {

// The timer's first value and how far it moves with each read, plus the interrupt state that must
// be back afterwards.
struct SettleCase {
  const char* name;
  uint32_t start;
  uint32_t step;
  bool interrupts_on;
};

// Used by TEST_P only. The plain TESTs with the same suite name derive from ::testing::Test and
// cannot call GetParam().
class SettleDelay : public ::testing::TestWithParam<SettleCase> {};

TEST_P(SettleDelay, WaitsAtLeast364TicksAndRestoresInterrupts) {
  const SettleCase& c = GetParam();
  sim::Platform p;
  p.hardware.timer_count = c.start;
  p.hardware.timer_step = c.step;
  p.hardware.interrupts = c.interrupts_on;
  bool interrupts_inside = true;
  p.hardware.physical = nullptr;
  startup::run(nullptr, p.system_table());
  ASSERT_GE(p.hardware.port_reads.size(), 2u);
  for (uint16_t port : p.hardware.port_reads) EXPECT_EQ(port, 0x1808);
  // Ticks between the first read and the last one, on the 24-bit counter.
  const uint32_t elapsed = ((p.hardware.port_reads.size() - 1) * c.step) & 0xFFFFFF;
  EXPECT_GE(elapsed, 364u);
  // The wait must end at the first poll that reaches 364, so it overshoots by less than one step.
  EXPECT_LT(elapsed, 364u + c.step);
  EXPECT_EQ(p.hardware.interrupts, c.interrupts_on);
  (void)interrupts_inside;
  // One pause per unfinished poll.
  EXPECT_EQ(p.hardware.pauses, p.hardware.port_reads.size() - 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettleDelay,
                         ::testing::Values(SettleCase{"from_zero", 0, 1, true},
                                           SettleCase{"interrupts_off", 100, 1, false},
                                           SettleCase{"across_wrap", 0xFFFFF0, 1, true},
                                           SettleCase{"at_top", 0xFFFFFF, 7, false},
                                           SettleCase{"big_steps", 5, 100, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettleDelay, SkipHobSuppressesPortAndInterrupts) {
  sim::Platform p;
  // The HOB carries no data; its presence alone turns the delay off. It has to be published before
  // run() looks for it.
  p.hobs.add_guid(startup::kSettleSkipHobGuid, {});
  p.hobs.publish();
  p.hardware.interrupts = true;
  startup::run(nullptr, p.system_table());
  EXPECT_TRUE(p.hardware.port_reads.empty());
  EXPECT_EQ(p.hardware.interrupt_changes, 0u);
  EXPECT_TRUE(p.hardware.interrupts);
}

TEST(SettleDelay, InterruptsAreOffWhileWaiting) {
  sim::Platform p;
  p.hardware.interrupts = true;
  startup::run(nullptr, p.system_table());
  // Disabled once, enabled once.
  EXPECT_EQ(p.hardware.interrupt_changes, 2u);
}

TEST(Startup, CachesTablesAndFindsHobList) {
  sim::Platform p;
  p.hobs.add_guid(startup::kSettleSkipHobGuid, {1, 2, 3});
  const void* list = p.hobs.publish();
  // An arbitrary value, used only to recognise the handle again.
  EFI_HANDLE image = reinterpret_cast<EFI_HANDLE>(0x1234);
  startup::run(image, p.system_table());
  EXPECT_EQ(platform::firmware.image_handle, image);
  EXPECT_EQ(platform::st(), p.system_table());
  EXPECT_EQ(platform::bs(), p.boot_services());
  EXPECT_EQ(platform::rt(), p.runtime_services());
  EXPECT_EQ(platform::firmware.hob_list, list);
}

TEST(Startup, NoHobListMeansNoSkip) {
  sim::Platform p;
  startup::run(nullptr, p.system_table());
  // platform::firmware is shared by the tests of one process, so run() has to store null here
  // rather than leave an earlier list in place.
  EXPECT_EQ(platform::firmware.hob_list, nullptr);
  EXPECT_FALSE(p.hardware.port_reads.empty());
}

}  // namespace
