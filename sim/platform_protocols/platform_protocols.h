// Platform protocols outside the drivers: the device-path veto protocol, a
// status code recorder and the SMM ready-to-lock marker.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "common/uefi/device_path_veto.h"
#include "common/uefi/status_code.h"

namespace sim {

class Platform;

struct VetoAnswer {
  UINT32 verdict;
  EFI_STATUS status;
};

struct VetoProtocol {
  PLATFORM_DEVICE_PATH_VETO_PROTOCOL protocol = {};
  EFI_HANDLE handle = nullptr;
  std::map<std::vector<uint8_t>, UINT32> verdicts;  // by device path bytes; others get 0
  EFI_STATUS status = EFI_SUCCESS;                  // what CheckDevicePath returns
  // Per path, a status of its own (instead of `status`).
  std::map<std::vector<uint8_t>, EFI_STATUS> statuses;
  // Answers for the next calls, one per call, whatever the path; when used up,
  // the maps above answer again.
  std::vector<VetoAnswer> script;
  std::vector<std::vector<uint8_t>> checked;  // every path asked about
};
VetoProtocol& install_veto(Platform& p);

struct StatusCodeReport {
  EFI_STATUS_CODE_TYPE type;
  EFI_STATUS_CODE_VALUE value;
  UINT32 instance;
  EFI_GUID caller;
  bool has_data;
};

struct StatusCodeRecorder {
  EFI_STATUS_CODE_PROTOCOL protocol = {};
  EFI_HANDLE handle = nullptr;
  std::vector<StatusCodeReport> reports;
};
StatusCodeRecorder& install_status_code(Platform& p);

// Installs the ready-to-lock marker on a new handle.
EFI_HANDLE install_smm_ready_to_lock(Platform& p);

}  // namespace sim
