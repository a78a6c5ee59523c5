// One launch end to end: the platform asks for it with flags 0xC0, a stand-in
// for the preparation application uses the launch services, the boot manager
// signals ReadyToBoot.
#include <gtest/gtest.h>

#include "common/startup.h"
#include "launch/console_input.h"
#include "launch/entry.h"
#include "launch/state.h"
#include "sim/launch/road.h"
#include "sim/platform.h"
#include "tests/launch/fixture.h"

namespace launch_test {
namespace {

TEST(Road, RequestApplicationReadyToBoot) {
  launch::state = {};
  sim::Platform p;
  p.hobs.add_guid(startup::kSettleSkipHobGuid, {});
  sim::LaunchRoad road(p);
  p.variables.put(u"SysPrepOrder", EFI_GLOBAL_VARIABLE, 7, order_bytes({0}));
  p.variables.put(u"SysPrep0000", EFI_GLOBAL_VARIABLE, 7, load_option_bytes(1, u"Vendor tool", some_disk_path()));
  const auto order = [&] { return as_numbers(p.variables.find(u"SysPrepOrder", EFI_GLOBAL_VARIABLE)->data); };

  // The DXE core starts the driver; the feature block has both flags.
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(p.start_driver(QuillonBootDriverEntry, &image), EFI_SUCCESS);
  EXPECT_FALSE(p.variables.contains(u"BootNext", EFI_GLOBAL_VARIABLE));

  // A platform component asks for the launch.
  ASSERT_EQ(road.request(image, 1, 0xC0, 0x01), EFI_SUCCESS);
  EXPECT_EQ(order(), (std::vector<uint16_t>{1, 0}));
  EXPECT_EQ(p.variables.find(u"SysPrep0001", EFI_GLOBAL_VARIABLE)->data, sim::LaunchRoad::expected_option());
  EXPECT_EQ(p.variables.find(u"ConIn", EFI_GLOBAL_VARIABLE)->data, (std::vector<uint8_t>{0x7F, 0xFF, 4, 0}));
  EXPECT_EQ(p.variables.find(u"OsIndicationsSupported", EFI_GLOBAL_VARIABLE)->data, std::vector<uint8_t>(8, 0));

  // The boot manager runs the application, which uses the services.
  const sim::LaunchRoad::Application app = road.run_application();
  ASSERT_TRUE(app.found);
  EXPECT_TRUE(app.active);
  EXPECT_TRUE(app.flag);
  EXPECT_EQ(app.disable, EFI_SUCCESS);
  EXPECT_EQ(app.restore, EFI_SUCCESS);
  EXPECT_EQ(app.display, EFI_SUCCESS);
  // Its own disable saved the blank value, which the restore writes back.
  EXPECT_EQ(p.variables.find(u"ConIn", EFI_GLOBAL_VARIABLE)->data, (std::vector<uint8_t>{0x7F, 0xFF, 4, 0}));
  EXPECT_EQ(p.variables.find(u"QuillonToggleState", launch::kToggleStateVendor)->data, std::vector<uint8_t>{0xC2});
  EXPECT_EQ(road.ps2_keyboard.set_state_calls(), std::vector<EFI_KEY_TOGGLE_STATE>{0x82});
  EXPECT_EQ(road.gop.current(), 1u);
  EXPECT_EQ(road.pcd->writes,
            (std::vector<sim::TokenWrite>{
                {559, 1, true}, {565, 800, false}, {566, 600, false}, {560, 80, false}, {561, 25, false}}));

  // ReadyToBoot: the display comes back, the option goes.
  p.signal_event_group(sim::kReadyToBootEventGroup);
  EXPECT_EQ(road.gop.current(), 0u);
  EXPECT_EQ(road.text.mode(), 1);
  EXPECT_EQ(road.text.attribute(), 0x0F);
  EXPECT_FALSE(p.variables.contains(u"SysPrep0001", EFI_GLOBAL_VARIABLE));
  EXPECT_TRUE(p.variables.contains(u"SysPrep0000", EFI_GLOBAL_VARIABLE));
  EXPECT_EQ(order(), (std::vector<uint16_t>{0}));
  // What stays: the feature block copy.
  EXPECT_EQ(p.pool.outstanding(), 1u) << p.pool.report();
  launch::state = {};
}

}  // namespace
}  // namespace launch_test
