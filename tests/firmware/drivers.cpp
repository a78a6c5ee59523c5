// Loads and starts the three driver images from the application's own volume
// with LoadImage and StartImage (real file device paths on the real block
// device), in the order a DXE dispatcher would: the security architecture
// driver first, then the hot-plug and launch drivers.
#include "common/uefi/loaded_image.h"
#include "tests/firmware/app.h"
#include "tests/firmware/serial.h"

namespace fwtest {
namespace {

struct Driver {
  const char* check_name;
  const CHAR16* file;
};
constexpr Driver kDrivers[] = {
    {"start.image-security-driver", u"\\EFI\\drivers\\image-security-driver.efi"},
    {"start.hotplug-padding-driver", u"\\EFI\\drivers\\hotplug-padding-driver.efi"},
    {"start.quillon-boot-driver", u"\\EFI\\drivers\\quillon-boot-driver.efi"},
};

EFI_STATUS start_one(const Driver& driver) {
  EFI_DEVICE_PATH_PROTOCOL* path = file_path(driver.file);
  if (path == nullptr) return EFI_OUT_OF_RESOURCES;
  const auto load_image = reinterpret_cast<LoadImageFn>(app.bs->LoadImage);
  const auto start_image = reinterpret_cast<StartImageFn>(app.bs->StartImage);
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = load_image(FALSE, app.image, path, nullptr, 0, &handle);
  release(path);
  if (EFI_ERROR(status)) {
    put("note LoadImage failed ");
    put_status(status);
    line_end();
    return status;
  }
  EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
  if (!EFI_ERROR(app.bs->HandleProtocol(handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&loaded)))) {
    put("note loaded at 0x");
    put_hex(reinterpret_cast<UINT64>(loaded->ImageBase), 1);
    put(" code type ");
    put_dec(loaded->ImageCodeType);
    put(" data type ");
    put_dec(loaded->ImageDataType);
    line_end();
  }
  status = start_image(handle, nullptr, nullptr);
  return status;
}

}  // namespace

void start_drivers() {
  for (const Driver& driver : kDrivers) {
    put("note starting ");
    put_ucs2(driver.file);
    line_end();
    const EFI_STATUS status = start_one(driver);
    answer_status(driver.check_name, status);
    check_status(driver.check_name, status, EFI_SUCCESS);
  }
}

}  // namespace fwtest
