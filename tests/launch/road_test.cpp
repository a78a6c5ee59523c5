// One launch end to end: the platform asks for it with flags 0xC0, a stand-in
// for the preparation application uses the launch services, the boot manager
// signals ReadyToBoot.
#include <gtest/gtest.h>

#include "common/uefi/quillon_launch.h"
#include "launch/application_option.h"
#include "launch/console_input.h"
#include "launch/entry.h"
#include "sim/devices/graphics_output.h"
#include "sim/devices/keyboard.h"
#include "sim/devices/text_output.h"
#include "sim/firmware_volume.h"
#include "sim/launch/platform_feature.h"
#include "tests/launch/fixture.h"

namespace launch_test {
namespace {

constexpr EFI_GUID kVolume = {0x8FC151AE, 0xC96F, 0x4BC9, {0x8C, 0x33, 0x10, 0x7F, 0xA4, 0x6A, 0x9E, 0x2A}};

class Road : public LaunchTest {};

TEST_F(Road, RequestApplicationReadyToBoot) {
  // The platform.
  sim::FirmwareVolume::install(p, kVolume, {{launch::kApplicationFileGuid, {{EFI_SECTION_PE32, {'M', 'Z'}}}}});
  sim::GraphicsOutput gop({{1024, 768}, {800, 600}, {1280, 1024}}, 0);
  sim::TextOutput text({{80, 25}, {128, 40}}, 1, 0x0F);
  EFI_HANDLE console = gop.install(p.protocols);
  text.install(p.protocols, console);
  text.attach_console(p, console);
  sim::Keyboard usb(true, 0xC2);
  sim::Keyboard ps2(false, 0x80);
  usb.install(p.protocols);
  ps2.install(p.protocols);
  sim::PlatformFeature feature(0xC0);
  feature.install(p.protocols);
  const auto con_in = sim::DevicePathBuilder().pci_root(0).pci(0x14, 0).end();
  p.variables.put(u"ConIn", EFI_GLOBAL_VARIABLE, 7, con_in);
  p.variables.put(u"OsIndicationsSupported", EFI_GLOBAL_VARIABLE, 6, {1, 0, 0, 0, 0, 0, 0, 0});
  p.variables.put(u"BootNext", EFI_GLOBAL_VARIABLE, 7, {1, 0});
  put_order({0});
  put_option(0, u"Vendor tool");

  // The DXE core starts the driver.
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(p.start_driver(QuillonBootDriverEntry, &image), EFI_SUCCESS);
  EXPECT_FALSE(p.variables.contains(u"BootNext", EFI_GLOBAL_VARIABLE));

  // A platform component asks for the launch.
  auto* request =
      static_cast<QUILLON_LAUNCH_REQUEST_PROTOCOL*>(p.protocols.find(image, QUILLON_LAUNCH_REQUEST_PROTOCOL_GUID));
  ASSERT_NE(request, nullptr);
  ASSERT_EQ(request->RequestLaunch(1, 0, 0xC0, 0x01), EFI_SUCCESS);
  EXPECT_EQ(order(), (std::vector<uint16_t>{1, 0}));
  EXPECT_EQ(p.variables.find(u"SysPrep0001", EFI_GLOBAL_VARIABLE)->data,
            load_option_bytes(0xB, u"QuillonBoot",
                              sim::DevicePathBuilder().fv(kVolume).fv_file(launch::kApplicationFileGuid).end()));
  EXPECT_EQ(p.variables.find(u"ConIn", EFI_GLOBAL_VARIABLE)->data, (std::vector<uint8_t>{0x7F, 0xFF, 4, 0}));
  EXPECT_EQ(p.variables.find(u"OsIndicationsSupported", EFI_GLOBAL_VARIABLE)->data, std::vector<uint8_t>(8, 0));

  // The boot manager runs the application, which uses the services.
  auto handles = p.protocols.handles_with(QUILLON_LAUNCH_SERVICES_PROTOCOL_GUID);
  ASSERT_EQ(handles.size(), 1u);
  auto* services = static_cast<QUILLON_LAUNCH_SERVICES_PROTOCOL*>(
      p.protocols.find(handles[0], QUILLON_LAUNCH_SERVICES_PROTOCOL_GUID));
  EXPECT_TRUE(services->IsActive());
  EXPECT_TRUE(services->GetApplicationFlag());
  EXPECT_EQ(services->DisableConsoleInput(), EFI_SUCCESS);
  EXPECT_EQ(services->RestoreConsoleInput(), EFI_SUCCESS);
  // The second disable saved the blank value, which the restore writes back.
  EXPECT_EQ(p.variables.find(u"ConIn", EFI_GLOBAL_VARIABLE)->data, (std::vector<uint8_t>{0x7F, 0xFF, 4, 0}));
  EXPECT_EQ(p.variables.find(u"QuillonToggleState", launch::kToggleStateVendor)->data, std::vector<uint8_t>{0xC2});
  EXPECT_EQ(ps2.set_state_calls(), std::vector<EFI_KEY_TOGGLE_STATE>{0x82});
  EXPECT_EQ(services->SetApplicationDisplayMode(), EFI_SUCCESS);
  EXPECT_EQ(gop.current(), 1u);
  EXPECT_EQ(pcd.writes, (std::vector<sim::TokenWrite>{
                            {559, 1, true}, {565, 800, false}, {566, 600, false}, {560, 80, false}, {561, 25, false}}));

  // ReadyToBoot: the display comes back, the option goes.
  p.signal_event_group(sim::kReadyToBootEventGroup);
  EXPECT_EQ(gop.current(), 0u);
  EXPECT_EQ(text.mode(), 1);
  EXPECT_EQ(text.attribute(), 0x0F);
  EXPECT_FALSE(has_option(1));
  EXPECT_TRUE(has_option(0));
  EXPECT_EQ(order(), (std::vector<uint16_t>{0}));
  // What stays: the feature block copy.
  EXPECT_EQ(p.pool.outstanding(), 1u) << p.pool.report();
  expect_clean_frees();
}

}  // namespace
}  // namespace launch_test
