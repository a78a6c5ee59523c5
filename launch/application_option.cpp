#include "launch/application_option.h"

#include "common/device_path.h"
#include "common/efi/pool.h"
#include "common/efi/protocol.h"
#include "common/platform.h"
#include "common/uefi/firmware_volume.h"
#include "common/uefi/load_option.h"
#include "common/uefi/preparation_application.h"
#include "launch/load_option.h"
#include "launch/option_variables.h"

namespace launch {
namespace {

MEDIA_FW_VOL_FILEPATH_DEVICE_PATH application_file_node() {
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH node = {};
  node.Header.Type = MEDIA_DEVICE_PATH;
  node.Header.SubType = MEDIA_PIWG_FW_FILE_DP;
  node.Header.Length[0] = sizeof(node);
  node.FvFileName = preparation_application::kFileGuid;
  return node;
}

// True when the volume holds the application's PE32 section. The section copy
// the volume allocates is released at once: only its presence matters.
[[nodiscard]] bool holds_application(EFI_FIRMWARE_VOLUME2_PROTOCOL* volume) {
  void* section = nullptr;
  UINTN size = 0;
  UINT32 authentication = 0;
  const EFI_STATUS status = volume->ReadSection(volume, &preparation_application::kFileGuid, EFI_SECTION_PE32, 0,
                                                &section, &size, &authentication);
  platform::free_pool(section);
  return !EFI_ERROR(status);
}

enum class Search { kFound, kNotFound };

// The first volume handle, in handle order, that holds the application. A
// handle whose volume protocol cannot be obtained ends the search.
Search find_application_volume(EFI_HANDLE* volume_handle) {
  efi::HandleBuffer volumes;
  if (EFI_ERROR(volumes.locate<EFI_FIRMWARE_VOLUME2_PROTOCOL>())) return Search::kNotFound;
  for (const EFI_HANDLE handle : volumes) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL* volume = efi::protocol_of<EFI_FIRMWARE_VOLUME2_PROTOCOL>(handle);
    if (volume == nullptr) return Search::kNotFound;
    if (holds_application(volume)) {
      *volume_handle = handle;
      return Search::kFound;
    }
  }
  return Search::kNotFound;
}

// The volume's device path (none when it has none), then the file node and an
// end node. EFI_INVALID_PARAMETER for a volume path that is not valid,
// EFI_OUT_OF_RESOURCES when the path cannot be allocated.
[[nodiscard]] EFI_STATUS application_path(EFI_HANDLE volume_handle, EFI_DEVICE_PATH_PROTOCOL** path) {
  const auto* volume_path = efi::protocol_of<EFI_DEVICE_PATH_PROTOCOL>(volume_handle);
  if (volume_path != nullptr && device_path::size(volume_path) == 0) return EFI_INVALID_PARAMETER;
  const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH node = application_file_node();
  *path = device_path::append_node(volume_path, &node.Header);
  return *path == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

}  // namespace

EFI_STATUS create_application_option(UINT32 launch_enabled) {
  if (launch_enabled == 0) return EFI_NOT_FOUND;
  EFI_HANDLE volume_handle = nullptr;
  if (find_application_volume(&volume_handle) != Search::kFound) return EFI_NOT_FOUND;
  EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  EFI_STATUS status = application_path(volume_handle, &path);
  if (EFI_ERROR(status)) return status;
  LoadOption option;
  status = init_option(&option, kNoOptionNumber, kSysPrepOption, kApplicationOptionAttributes, kApplicationDescription,
                       path, nullptr, 0);
  platform::free_pool(path);
  if (EFI_ERROR(status)) return status;
  status = add_option_variable(&option);
  release_option(&option);
  return status;
}

}  // namespace launch
