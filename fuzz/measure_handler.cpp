// The image measurement handler over any image and device path. Input: byte 0
// says what the platform has (bit 0 a TPM 1.2 stack, bit 1 platform token 483 on,
// bit 2 the measurement service, bit 3 Block I/O on the disk and its partition,
// bit 4 MeasureBootDisk failing), bytes 1-2 the path's size (little-endian, 0: no
// path), then the path's bytes (fuzz/bounded_path.h) and the image (the rest).
// Each call returns EFI_SUCCESS or the header check's status, measures the image
// at most once and only on success, hands over disk paths that are the image's
// path cut at a hard-drive node, and frees every copy it made.
#include <cstring>
#include <vector>

#include "common/startup.h"
#include "fuzz/bounded_path.h"
#include "security/verify/entry_points.h"
#include "security/verify/measure.h"
#include "sim/devices/devices.h"
#include "sim/launch/pcd_database.h"
#include "sim/measure/recorder.h"
#include "sim/platform.h"
#include "tools/dxe-host/verify/verify_image_origins.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 0x10000) return -1;
  const uint8_t flags = data[0];
  size_t path_size = data[1] | (data[2] << 8);
  path_size = path_size < size - 3 ? path_size : size - 3;
  std::vector<uint8_t> path = fuzz_support::bounded_path(data + 3, path_size);
  std::vector<uint8_t> image(data + 3 + path_size, data + size);

  sim::Platform p;
  startup::cache_firmware_tables(nullptr, p.system_table());
  security::verify::measure_state = {};
  if (flags & 1) sim::measure::install_tcg_presence(p);
  sim::PcdDatabase pcd;
  pcd.values[security::verify::kMeasureBootDiskToken] = (flags >> 1) & 1;
  pcd.install(p.protocols);
  sim::measure::Recorder recorder(p, (flags & 4) != 0);
  if (flags & 16) recorder.disk_status = EFI_DEVICE_ERROR;
  if (flags & 8) dxe_host::OriginDevices disk(p, dxe_host::Origin::kFixed);

  static uint8_t empty_image = 0;
  void* buffer = image.empty() ? &empty_image : image.data();
  const EFI_STATUS status = security::verify::measure_image_handler(
      0, path_size ? reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data()) : nullptr, buffer, image.size(),
      FALSE);
  if (recorder.images.size() > 1 || (EFI_ERROR(status) && !recorder.images.empty())) __builtin_trap();
  for (const sim::measure::ImageCall& call : recorder.images)
    if (call.buffer != buffer || call.size != image.size()) __builtin_trap();
  for (const std::vector<uint8_t>& disk : recorder.disks) {
    // The image's path up to a hard-drive node, which became the end node.
    if (disk.size() < 4 || disk.size() > path.size() || std::memcmp(disk.data(), path.data(), disk.size() - 4) != 0)
      __builtin_trap();
    if (path[disk.size() - 4] != 4 || path[disk.size() - 3] != 1) __builtin_trap();
  }
  if (p.pool.outstanding() != 0) __builtin_trap();
  security::verify::measure_state = {};
  return 0;
}
