#include "sim/launch/road.h"

#include "common/uefi/preparation_application.h"
#include "sim/device_path_builder.h"
#include "sim/firmware_volume.h"
#include "sim/launch/load_option.h"
#include "sim/platform.h"

namespace sim {

const EFI_GUID LaunchRoad::kVolume = {0x8FC151AE, 0xC96F, 0x4BC9, {0x8C, 0x33, 0x10, 0x7F, 0xA4, 0x6A, 0x9E, 0x2A}};

LaunchRoad::LaunchRoad(Platform& platform)
    : p(platform),
      gop({{1024, 768}, {800, 600}, {1280, 1024}}, 0),
      text({{80, 25}, {128, 40}}, 1, 0x0F),
      usb_keyboard(true, 0xC2),
      ps2_keyboard(false, 0x80),
      feature(0xC0),
      con_in(PathBuilder().pci_root(0).pci(0x14, 0).end()) {
  FirmwareVolume::install(
      p, kVolume,
      {{preparation_application::kFileGuid, {{EFI_SECTION_PE32, {'M', 'Z'}}}, EFI_FV_FILETYPE_APPLICATION}});
  EFI_HANDLE console = gop.install(p.protocols);
  text.install(p.protocols, console);
  text.attach_console(p, console);
  usb_keyboard.install(p.protocols);
  ps2_keyboard.install(p.protocols);
  feature.install(p.protocols);
  pcd = PcdDatabase::existing();
  if (pcd == nullptr) {
    own_pcd_ = std::make_unique<PcdDatabase>();
    pcd = own_pcd_.get();
    pcd->install(p.protocols);
  }
  p.variables.put(u"ConIn", EFI_GLOBAL_VARIABLE, 7, con_in);
  p.variables.put(u"OsIndicationsSupported", EFI_GLOBAL_VARIABLE, 6, {1, 0, 0, 0, 0, 0, 0, 0});
  p.variables.put(u"BootNext", EFI_GLOBAL_VARIABLE, 7, {1, 0});
}

EFI_STATUS LaunchRoad::request(EFI_HANDLE image, UINT32 launch_enabled, UINT8 flags, UINT8 application_flag) {
  auto* request =
      static_cast<QUILLON_LAUNCH_REQUEST_PROTOCOL*>(p.protocols.find(image, QUILLON_LAUNCH_REQUEST_PROTOCOL_GUID));
  if (request == nullptr) return EFI_NOT_FOUND;
  return request->RequestLaunch(launch_enabled, 0, flags, application_flag);
}

LaunchRoad::Application LaunchRoad::run_application() {
  Application seen;
  const auto handles = p.protocols.handles_with(QUILLON_LAUNCH_SERVICES_PROTOCOL_GUID);
  // With no launch services installed, the result goes back with found not set and nothing is
  // called.
  if (handles.empty()) return seen;
  auto* services = static_cast<QUILLON_LAUNCH_SERVICES_PROTOCOL*>(
      p.protocols.find(handles.back(), QUILLON_LAUNCH_SERVICES_PROTOCOL_GUID));
  seen.found = true;
  seen.active = services->IsActive();
  seen.flag = services->GetApplicationFlag();
  // Input is disabled before it is restored, and each status is kept separately, so a failure in
  // one call does not stop the next.
  seen.disable = services->DisableConsoleInput();
  seen.restore = services->RestoreConsoleInput();
  seen.display = services->SetApplicationDisplayMode();
  return seen;
}

std::vector<uint8_t> LaunchRoad::expected_option_path() {
  return PathBuilder().fv(kVolume).fv_file(preparation_application::kFileGuid).end();
}

std::vector<uint8_t> LaunchRoad::expected_option() {
  // 0xB combines active (1), force reconnect (2) and hidden (8).
  return load_option_bytes(0xB, u"QuillonBoot", expected_option_path());
}

}  // namespace sim
