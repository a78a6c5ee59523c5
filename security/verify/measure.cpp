// Image measurement: what is handed to the platform's measurement service, and when.
#include "security/verify/measure.h"

#include "common/device_path.h"
#include "common/efi/protocol.h"
#include "common/platform.h"
#include "common/uefi/block_io.h"
#include "common/uefi/image_measurement.h"
#include "common/uefi/tcg.h"
#include "security/origin.h"
#include "security/verify/entry_points.h"
#include "security/verify/measure_pcd.h"
#include "security/verify/pecoff.h"

namespace security::verify {

constinit MeasureState measure_state = {};

EFI_STATUS read_measured_image(void* handle, UINTN offset, UINTN* size, void* destination) {
  return bounded_read(handle, measure_state.image_size, offset, size, destination);
}

namespace {

[[nodiscard]] bool locate_service() { return measure_state.service.get() != nullptr; }

[[nodiscard]] EFI_STATUS measured_image_information(void* image, UINTN image_size, ImageInfo* info) {
  measure_state.image_size = image_size;
  info->read = read_measured_image;
  info->handle = image;
  return image_information(info);
}

[[nodiscard]] bool is_hard_drive_node(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return node->Type == MEDIA_DEVICE_PATH && node->SubType == MEDIA_HARDDRIVE_DP;
}

// Ends the path at `node` for as long as the disk is looked up, as a well-formed
// 4-byte end node, and restores the hard-drive node afterwards.
class CutAt {
 public:
  explicit CutAt(UINT8* node) : node_(node), length_{node[2], node[3]} {
    node_[0] = END_DEVICE_PATH_TYPE;
    node_[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
    node_[2] = sizeof(EFI_DEVICE_PATH_PROTOCOL);
    node_[3] = 0;
  }
  ~CutAt() {
    node_[0] = MEDIA_DEVICE_PATH;
    node_[1] = MEDIA_HARDDRIVE_DP;
    node_[2] = length_[0];
    node_[3] = length_[1];
  }
  CutAt(const CutAt&) = delete;
  CutAt& operator=(const CutAt&) = delete;

 private:
  UINT8* node_;
  UINT8 length_[2];
};

// With the path ended at the hard-drive node: is Block I/O on it, and does the
// service take the disk?
[[nodiscard]] bool measure_disk_before(EFI_DEVICE_PATH_PROTOCOL* disk_path) {
  EFI_DEVICE_PATH_PROTOCOL* remaining = disk_path;
  EFI_HANDLE device = nullptr;
  if (EFI_ERROR(platform::bs()->LocateDevicePath(&EFI_BLOCK_IO_PROTOCOL_GUID, &remaining, &device))) return false;
  return !EFI_ERROR(measure_state.service.kept->MeasureBootDisk(disk_path));
}

}  // namespace

bool measure_boot_disk(EFI_DEVICE_PATH_PROTOCOL* disk_path) {
  const UINTN path_size = device_path::size(disk_path);
  auto* bytes = reinterpret_cast<UINT8*>(disk_path);
  device_path::Walker walker(disk_path, path_size);
  const EFI_DEVICE_PATH_PROTOCOL* node = nullptr;
  while (walker.next(&node) && !device_path::is_end_entire(node)) {
    if (!is_hard_drive_node(node)) continue;
    CutAt cut(bytes + (reinterpret_cast<const UINT8*>(node) - bytes));
    if (measure_disk_before(disk_path)) return true;
  }
  return false;
}

bool boot_disk_wanted() {
  // The TCG protocol counts by its presence alone.
  EFI_TCG_PROTOCOL* tcg = nullptr;
  const EFI_STATUS tcg_status = efi::locate(&tcg);
  return pcd_boolean(kMeasureBootDiskToken) || !EFI_ERROR(tcg_status);
}

namespace {

void measure_disk_of(const EFI_DEVICE_PATH_PROTOCOL* image_path) {
  EFI_DEVICE_PATH_PROTOCOL* disk_path = device_path::copy(image_path);
  if (disk_path == nullptr) return;
  // The image is measured whether or not the service took its disk.
  (void)measure_boot_disk(disk_path);
  platform::free_pool(disk_path);
}

}  // namespace

EFI_STATUS measure_image_handler(UINT32, const EFI_DEVICE_PATH_PROTOCOL* file, void* file_buffer, UINTN file_size,
                                 BOOLEAN) {
  if (!locate_service()) return EFI_SUCCESS;
  ImageInfo info = {};
  const EFI_STATUS info_status = measured_image_information(file_buffer, file_size, &info);
  if (EFI_ERROR(info_status)) return info_status;
  if (file != nullptr && request_origin(file) == kOriginFirmwareVolume) return EFI_SUCCESS;

  EFI_DEVICE_PATH_PROTOCOL* image_path = device_path::copy(file);
  if (file_buffer != nullptr) {
    // This copy is kept whole for the image measurement; the disk lookup cuts its own copy.
    if (boot_disk_wanted() && image_path != nullptr) measure_disk_of(image_path);
    // A measurement the service refuses does not stop the image: it is not reported.
    (void)measure_state.service.kept->MeasureImageBuffer(IMAGE_MEASUREMENT_FLAGS_NONE, file_buffer, file_size,
                                                         info.link_time_base, info.subsystem,
                                                         IMAGE_MEASUREMENT_RESERVED, image_path);
  }
  platform::free_pool(image_path);
  return EFI_SUCCESS;
}

}  // namespace security::verify
