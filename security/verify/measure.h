// The image measurement handler: hands every image that is not of firmware
// volume origin, and the disk it comes from, to the platform's image measurement
// service. Registered in the security handler registry with the measure bit.
#pragma once

#include "common/efi/cached_protocol.h"
#include "common/uefi/base.h"
#include "common/uefi/device_path.h"
#include "common/uefi/image_measurement.h"

struct PCD_PROTOCOL;

namespace security::verify {

// Platform boolean that, like a present TPM 1.2 stack, asks for the boot disk to
// be measured.
constexpr UINTN kMeasureBootDiskToken = 483;

struct MeasureState {
  efi::CachedProtocol<IMAGE_MEASUREMENT_PROTOCOL> service;
  efi::CachedProtocol<PCD_PROTOCOL> pcd;
  UINTN image_size;  // of the image being measured, for the reader
};
extern constinit MeasureState measure_state;

// The measurement reader: the handle is the image buffer given to the handler,
// bounded by its size.
[[nodiscard]] EFI_STATUS read_measured_image(void* handle, UINTN offset, UINTN* size, void* destination);

// Walks `disk_path` (owned by the caller, changed only while the walk runs): at
// each hard-drive node the path is ended there, and when Block I/O sits on the
// shortened path and the service measures it, the walk stops. Returns whether a
// disk was measured.
[[nodiscard]] bool measure_boot_disk(EFI_DEVICE_PATH_PROTOCOL* disk_path);

// Whether the disk step runs: a TPM 1.2 stack is present or the platform asks for it.
[[nodiscard]] bool boot_disk_wanted();

}  // namespace security::verify
