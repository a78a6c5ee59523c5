#include "sim/loaded_image.h"

#include <memory>

#include "sim/platform.h"

namespace sim {
namespace {

// The loaded image protocols of every started driver, alive as long as the platform.
struct LoadedImages {
  std::vector<std::shared_ptr<EFI_LOADED_IMAGE_PROTOCOL>> all;
};

}  // namespace

EFI_STATUS start_driver_from(Platform& p, EFI_IMAGE_ENTRY_POINT entry, EFI_HANDLE device_handle,
                             EFI_HANDLE* image_handle) {
  if (!p.hobs.empty() || p.config_tables.find(EFI_HOB_LIST_GUID) == nullptr) p.hobs.publish();
  auto& images = p.extension<LoadedImages>().all;
  auto loaded = std::make_shared<EFI_LOADED_IMAGE_PROTOCOL>();
  *loaded = {};
  loaded->Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  loaded->SystemTable = p.system_table();
  loaded->DeviceHandle = device_handle;
  loaded->ImageCodeType = EfiBootServicesCode;
  loaded->ImageDataType = EfiBootServicesData;
  images.push_back(loaded);
  EFI_HANDLE image = p.protocols.new_handle();
  p.protocols.install(&image, EFI_LOADED_IMAGE_PROTOCOL_GUID, loaded.get());
  if (image_handle != nullptr) *image_handle = image;
  return entry(image, p.system_table());
}

}  // namespace sim
