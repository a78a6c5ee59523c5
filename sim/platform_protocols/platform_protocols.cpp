#include "sim/platform_protocols/platform_protocols.h"

#include <cstdlib>
#include <memory>

#include "common/device_path.h"
#include "common/uefi/smm_ready_to_lock.h"
#include "sim/platform.h"

namespace sim {
namespace {

// Copies the path so a key outlives the caller's buffer; a size of 0 gives an empty key.
std::vector<uint8_t> path_bytes(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const UINTN size = device_path::size(path);
  const auto* bytes = reinterpret_cast<const uint8_t*>(path);
  return size == 0 ? std::vector<uint8_t>{} : std::vector<uint8_t>(bytes, bytes + size);
}

VetoProtocol& veto_of(PLATFORM_DEVICE_PATH_VETO_PROTOCOL* This) {
  auto& veto = current().extension<VetoProtocol>();
  if (&veto.protocol != This) std::abort();
  return veto;
}

EFI_STATUS EFIAPI SetDevicePathVerdict(PLATFORM_DEVICE_PATH_VETO_PROTOCOL* This, const EFI_DEVICE_PATH_PROTOCOL* path,
                                       UINT32 verdict) {
  std::vector<uint8_t> key = path_bytes(path);
  if (key.empty()) return EFI_INVALID_PARAMETER;
  veto_of(This).verdicts[key] = verdict;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CheckDevicePath(PLATFORM_DEVICE_PATH_VETO_PROTOCOL* This, const EFI_DEVICE_PATH_PROTOCOL* path,
                                  UINT32* verdict) {
  VetoProtocol& veto = veto_of(This);
  if (verdict == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<uint8_t> key = path_bytes(path);
  // Logged before an answer is chosen, so scripted and empty paths are recorded too, but a call
  // with a null verdict pointer is not.
  veto.checked.push_back(key);
  if (!veto.script.empty()) {
    const VetoAnswer answer = veto.script.front();
    veto.script.erase(veto.script.begin());
    *verdict = answer.verdict;
    return answer.status;
  }
  // Verdict and status are looked up separately: a path found only in statuses gets
  // DEVICE_PATH_VERDICT_NONE with its own status, and the verdict is written even when that status
  // is an error.
  auto it = veto.verdicts.find(key);
  *verdict = it == veto.verdicts.end() ? DEVICE_PATH_VERDICT_NONE : it->second;
  auto status = veto.statuses.find(key);
  return status == veto.statuses.end() ? veto.status : status->second;
}

EFI_STATUS EFIAPI ReportStatusCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                   const EFI_GUID* caller, EFI_STATUS_CODE_DATA* data) {
  auto& recorder = current().extension<StatusCodeRecorder>();
  recorder.reports.push_back({type, value, instance, caller != nullptr ? *caller : EFI_GUID{}, data != nullptr});
  return EFI_SUCCESS;
}

}  // namespace

VetoProtocol& install_veto(Platform& p) {
  VetoProtocol& veto = p.extension<VetoProtocol>();
  veto.protocol = {SetDevicePathVerdict, CheckDevicePath};
  p.protocols.install(&veto.handle, PLATFORM_DEVICE_PATH_VETO_PROTOCOL_GUID, &veto.protocol);
  return veto;
}

StatusCodeRecorder& install_status_code(Platform& p) {
  StatusCodeRecorder& recorder = p.extension<StatusCodeRecorder>();
  recorder.protocol = {ReportStatusCode};
  p.protocols.install(&recorder.handle, EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, &recorder.protocol);
  return recorder;
}

EFI_HANDLE install_smm_ready_to_lock(Platform& p) {
  EFI_HANDLE handle = nullptr;
  // The marker has no interface, so its presence is the whole signal.
  p.protocols.install(&handle, EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, nullptr);
  return handle;
}

}  // namespace sim
