// Starting a driver the way the DXE core does for an image from a firmware
// volume: its image handle carries EFI_LOADED_IMAGE_PROTOCOL whose DeviceHandle
// is the volume's handle.
#pragma once

#include "common/uefi/loaded_image.h"
#include "common/uefi/system_table.h"

namespace sim {

class Platform;

EFI_STATUS start_driver_from(Platform& p, EFI_IMAGE_ENTRY_POINT entry, EFI_HANDLE device_handle,
                             EFI_HANDLE* image_handle = nullptr);

}  // namespace sim
