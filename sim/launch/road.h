// The platform of one launch road, and the stand-in for the preparation
// application: a firmware volume holding the application, a console with a
// 1024 x 768 graphics mode (800 x 600 available) and a 128 x 40 text mode, a USB
// and a PS/2 keyboard, the feature block with both flags, the configuration
// database, "ConIn", "OsIndicationsSupported" with boot-to-firmware-UI and a
// pending "BootNext". Shared by the native tests, the image tests and dxe-host.
//
//   sim::LaunchRoad road(p);
//   p.start_driver(QuillonBootDriverEntry, &image);
//   road.request(image, 1, 0xC0, 1);
//   road.run_application();
//   p.signal_event_group(sim::kReadyToBootEventGroup);
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/uefi/quillon_launch.h"
#include "sim/devices/graphics_output.h"
#include "sim/devices/keyboard.h"
#include "sim/devices/text_output.h"
#include "sim/launch/pcd_database.h"
#include "sim/launch/platform_feature.h"

namespace sim {

class Platform;

class LaunchRoad {
 public:
  static const EFI_GUID kVolume;

  explicit LaunchRoad(Platform& p);
  LaunchRoad(const LaunchRoad&) = delete;
  LaunchRoad& operator=(const LaunchRoad&) = delete;

  // RequestLaunch through the request protocol on the driver's image handle;
  // EFI_NOT_FOUND when the driver has not published it.
  EFI_STATUS request(EFI_HANDLE image, UINT32 launch_enabled, UINT8 flags, UINT8 application_flag);

  // What the stand-in application saw, in the order it called.
  struct Application {
    bool found = false;  // a launch services protocol was there
    BOOLEAN active = FALSE;
    BOOLEAN flag = FALSE;
    EFI_STATUS disable = EFI_NOT_STARTED;
    EFI_STATUS restore = EFI_NOT_STARTED;
    EFI_STATUS display = EFI_NOT_STARTED;
  };
  // Locates the launch services and calls DisableConsoleInput,
  // RestoreConsoleInput and SetApplicationDisplayMode.
  Application run_application();

  // The option path the driver is meant to write, and the option's bytes.
  static std::vector<uint8_t> expected_option_path();
  static std::vector<uint8_t> expected_option();

  Platform& p;
  GraphicsOutput gop;
  TextOutput text;
  Keyboard usb_keyboard;
  Keyboard ps2_keyboard;
  PlatformFeature feature;
  // The platform's configuration database: one already live, or the road's own.
  PcdDatabase* pcd;
  std::vector<uint8_t> con_in;

 private:
  std::unique_ptr<PcdDatabase> own_pcd_;
};

}  // namespace sim
