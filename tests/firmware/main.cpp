// The firmware test application: started by an outside UEFI firmware as
// \EFI\BOOT\BOOTX64.EFI, it prepares the platform, loads and starts the three
// driver images from the same volume, checks each through its protocols, prints
// a closing count and powers the machine off with a status the host sees.
#include "common/uefi/event_groups.h"
#include "common/uefi/loaded_image.h"
#include "common/uefi/system_table.h"
#include "tests/firmware/app.h"
#include "tests/firmware/serial.h"

namespace fwtest {
namespace {

bool find_own_volume() {
  EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
  if (EFI_ERROR(app.bs->HandleProtocol(app.image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&loaded))))
    return check("app.loaded_image", false, "no loaded image protocol");
  app.device = loaded->DeviceHandle;
  if (EFI_ERROR(app.bs->HandleProtocol(app.device, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                       reinterpret_cast<void**>(&app.device_path))))
    return check("app.volume_path", false, "the volume has no device path");
  put("note volume path ");
  put_bytes(app.device_path, path_size(app.device_path));
  line_end();
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* fs = nullptr;
  if (EFI_ERROR(app.bs->HandleProtocol(app.device, &kSimpleFileSystemGuid, reinterpret_cast<void**>(&fs))) ||
      EFI_ERROR(fs->OpenVolume(fs, &app.root)))
    return check("app.file_system", false, "the volume has no file system");
  return check("app.own_volume", true);
}

}  // namespace
}  // namespace fwtest

extern "C" EFI_STATUS EFIAPI FirmwareTestEntry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  using namespace fwtest;
  app.image = image_handle;
  app.st = system_table;
  app.bs = system_table->BootServices;
  app.rt = system_table->RuntimeServices;
  put("firmware-test: started, firmware revision 0x");
  put_hex(system_table->Hdr.Revision, 1);
  put(" vendor ");
  put_ucs2(system_table->FirmwareVendor);
  line_end();
  // The firmware's watchdog would reset the machine after five minutes; the host's
  // timeout is shorter and says more.
  if (find_own_volume()) {
    prepare_platform();
    install_platform_protocols();
    report_variables_before_start();
    start_drivers();
    check_security_before_end_of_dxe();
    signal_group(EFI_END_OF_DXE_EVENT_GROUP_GUID);
    check_security_after_end_of_dxe();
    check_hotplug();
    check_launch();
    signal_group(EFI_EVENT_GROUP_READY_TO_BOOT);
    check_after_ready_to_boot();
  }
  put_dec(app.passed);
  put(" passed, ");
  put_dec(app.failed);
  put(" failed");
  line_end();
  power_off(app.failed == 0 ? 0 : 1);
}
