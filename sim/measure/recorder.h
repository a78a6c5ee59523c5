// The platform's image measurement service, as a recorder: every call of its
// three members is kept with its arguments (device paths copied, since the caller
// frees them), and MeasureBootDisk answers with a status the test chooses.
//
//   sim::measure::Recorder recorder(p);        // installs the protocol
//   sim::measure::install_tcg_presence(p);     // a TPM 1.2 stack is present
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/uefi/image_measurement.h"
#include "sim/platform.h"

namespace sim::measure {

struct ImageCall {
  UINT32 flags;
  const void* buffer;
  UINTN size;
  UINT64 link_time_base;
  UINT16 subsystem;
  UINTN reserved;
  bool path_null;
  const void* path_address;
  std::vector<uint8_t> path;  // the device path bytes up to and including its end node
};

struct DataCall {
  UINT32 pcr;
  UINT32 event_type;
  std::vector<uint8_t> data;
};

// Bytes of a device path up to and including its end-of-entire-path node, read
// node by node without leaving a walk of `limit` bytes.
std::vector<uint8_t> path_bytes(const EFI_DEVICE_PATH_PROTOCOL* path, size_t limit = 4096);

class Recorder {
 public:
  // Installs the service on a new handle unless `install` is false (install() later).
  explicit Recorder(Platform& platform, bool install = true);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void install();
  EFI_HANDLE handle() const { return handle_; }
  IMAGE_MEASUREMENT_PROTOCOL* interface() { return &protocol_; }

  std::vector<ImageCall> images;
  std::vector<DataCall> data;
  std::vector<std::vector<uint8_t>> disks;  // MeasureBootDisk paths, in call order

  // Statuses MeasureBootDisk returns, one per call, then `disk_status`.
  std::vector<EFI_STATUS> disk_statuses;
  EFI_STATUS disk_status = EFI_SUCCESS;
  EFI_STATUS image_status = EFI_SUCCESS;

  // The recorder serving calls now (the members have no instance argument).
  static Recorder* active();

 private:
  Platform& platform_;
  EFI_HANDLE handle_ = nullptr;
  IMAGE_MEASUREMENT_PROTOCOL protocol_;
};

// Installs an EFI_TCG_PROTOCOL instance (its members unused) on a new handle.
EFI_HANDLE install_tcg_presence(Platform& platform);

}  // namespace sim::measure
