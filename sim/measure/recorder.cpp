#include "sim/measure/recorder.h"

#include <cstdio>
#include <cstdlib>

#include "common/uefi/tcg.h"

namespace sim::measure {

namespace {

// The last recorder constructed receives the calls, even those made through an older recorder's
// table.
Recorder* g_active = nullptr;

Recorder& serving() {
  if (g_active == nullptr) {
    std::fprintf(stderr, "sim: image measurement service called with no recorder alive\n");
    std::abort();
  }
  return *g_active;
}

EFI_STATUS EFIAPI MeasureImageBuffer(UINT32 flags, const void* buffer, UINTN size, UINT64 base, UINT16 subsystem,
                                     UINTN reserved, const EFI_DEVICE_PATH_PROTOCOL* path) {
  Recorder& r = serving();
  if (EFI_STATUS s; current().faults.fire(FaultPoint::kMeasure, "MeasureImageBuffer", &s)) {
    current().calls.add("MeasureImageBuffer", std::to_string(size), s);
    return s;
  }
  r.images.push_back({flags, buffer, size, base, subsystem, reserved, path == nullptr, path, path_bytes(path)});
  current().calls.add("MeasureImageBuffer", std::to_string(size), r.image_status);
  return r.image_status;
}

EFI_STATUS EFIAPI MeasureData(UINT32 pcr, UINT32 event_type, const void* data, UINTN size) {
  Recorder& r = serving();
  if (EFI_STATUS s; current().faults.fire(FaultPoint::kMeasure, "MeasureData", &s)) {
    current().calls.add("MeasureData", std::to_string(pcr), s);
    return s;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  r.data.push_back(
      {pcr, event_type, bytes == nullptr ? std::vector<uint8_t>{} : std::vector<uint8_t>(bytes, bytes + size)});
  current().calls.add("MeasureData", std::to_string(pcr), EFI_SUCCESS);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MeasureBootDisk(const EFI_DEVICE_PATH_PROTOCOL* path) {
  Recorder& r = serving();
  if (EFI_STATUS s; current().faults.fire(FaultPoint::kMeasure, "MeasureBootDisk", &s)) {
    current().calls.add("MeasureBootDisk", "", s);
    return s;
  }
  const size_t index = r.disks.size();
  r.disks.push_back(path_bytes(path));
  const EFI_STATUS status = index < r.disk_statuses.size() ? r.disk_statuses[index] : r.disk_status;
  current().calls.add("MeasureBootDisk", "", status);
  return status;
}

// Any non-null address serves as the interface: nobody calls through it.
constinit UINT64 g_tcg_interface[8] = {};

}  // namespace

std::vector<uint8_t> path_bytes(const EFI_DEVICE_PATH_PROTOCOL* path, size_t limit) {
  std::vector<uint8_t> out;
  if (path == nullptr) return out;
  const auto* at = reinterpret_cast<const uint8_t*>(path);
  size_t offset = 0;
  while (offset + 4 <= limit) {
    // The little-endian length counts the 4-byte node header, so a smaller value is malformed and
    // zero would keep the loop in place forever.
    const size_t length = at[offset + 2] | (at[offset + 3] << 8);
    if (length < 4 || offset + length > limit) break;
    out.insert(out.end(), at + offset, at + offset + length);
    if (at[offset] == END_DEVICE_PATH_TYPE && at[offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) break;
    offset += length;
  }
  return out;
}

Recorder::Recorder(Platform& platform, bool install_now) : platform_(platform), protocol_{} {
  protocol_.MeasureImageBuffer = MeasureImageBuffer;
  protocol_.MeasureData = MeasureData;
  protocol_.MeasureBootDisk = MeasureBootDisk;
  g_active = this;
  if (install_now) install();
}

Recorder::~Recorder() {
  // An older recorder going away must not unhook a newer one.
  if (g_active == this) g_active = nullptr;
}

void Recorder::install() { platform_.protocols.install(&handle_, IMAGE_MEASUREMENT_PROTOCOL_GUID, &protocol_); }

Recorder* Recorder::active() { return g_active; }

EFI_HANDLE install_tcg_presence(Platform& platform) {
  EFI_HANDLE handle = nullptr;
  platform.protocols.install(&handle, EFI_TCG_PROTOCOL_GUID, g_tcg_interface);
  return handle;
}

}  // namespace sim::measure
