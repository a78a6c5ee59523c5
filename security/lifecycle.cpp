#include "security/lifecycle.h"

#include "common/efi/protocol.h"
#include "common/platform.h"
#include "common/uefi/event_groups.h"
#include "common/uefi/smm_ready_to_lock.h"
#include "common/uefi/status_code.h"
#include "common/uefi/verification_trigger.h"
#include "security/deferral.h"
#include "security/descriptor_table.h"
#include "security/front_ends.h"
#include "security/protocol_notify.h"
#include "security/registry.h"
#include "security/state.h"
#include "security/trusted_volumes.h"
#include "security/verify/entry_points.h"
#include "security/veto.h"

namespace security {
namespace {

constexpr EFI_STATUS_CODE_TYPE kHaltCodeType = EFI_ERROR_CODE | EFI_ERROR_UNRECOVERED;
constexpr EFI_STATUS_CODE_VALUE kHaltCodeValue = EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_EC_ILLEGAL_SOFTWARE_STATE;
static_assert(kHaltCodeType == 0x90000002 && kHaltCodeValue == 0x03050007);

// Not signalled now: the callback first runs when the trigger protocol is installed.
void arm_verification_trigger() {
  EFI_EVENT event = nullptr;
  if (EFI_ERROR(platform::bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, verify::secure_boot_setup_callback,
                                            nullptr, &event)))
    return;
  void* registration = nullptr;
  // Start-up reports no failure: without the notification no image is verified.
  (void)platform::bs()->RegisterProtocolNotify(&verification_trigger::kProtocolGuid, event, &registration);
}

// Not looked up when boot services are gone.
EFI_STATUS_CODE_PROTOCOL* status_code_protocol() {
  if (state.status_code.kept == nullptr && platform::bs() == nullptr) return nullptr;
  return state.status_code.get();
}

void report_illegal_state() {
  EFI_STATUS_CODE_PROTOCOL* status_code = status_code_protocol();
  // The platform halts whether or not the report got through.
  if (status_code != nullptr)
    (void)status_code->ReportStatusCode(kHaltCodeType, kHaltCodeValue, 0, &kDriverCallerId, nullptr);
}

}  // namespace

// None of the start-up steps can make start-up fail: a handler that cannot be
// registered is simply not called.
void run_startup_steps() {
  load_descriptor_table();
  start_trusted_volume_tracking();
  (void)register_security_handler(device_path_veto_handler, kVetoHandlerMask);
  arm_verification_trigger();
  (void)register_security_handler(verify::measure_image_handler, kMeasureHandlerMask);
}

// Installation and event creation report no failure: the entry always returns
// EFI_SUCCESS, so the driver stays resident whatever the firmware answered.
EFI_STATUS driver_entry() {
  (void)platform::bs()->InstallMultipleProtocolInterfaces(&state.security_handle, &EFI_SECURITY2_ARCH_PROTOCOL_GUID,
                                                          &security2_protocol, &EFI_SECURITY_ARCH_PROTOCOL_GUID,
                                                          &security_protocol, nullptr);
  EFI_HANDLE deferred_handle = nullptr;
  (void)platform::bs()->InstallMultipleProtocolInterfaces(&deferred_handle, &EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID,
                                                          &deferred_image_load_protocol, nullptr);
  EFI_EVENT end_of_dxe = nullptr;
  (void)platform::bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, end_of_dxe_callback, nullptr,
                                      &EFI_END_OF_DXE_EVENT_GROUP_GUID, &end_of_dxe);
  void* registration = nullptr;
  // The callback closes its own event: nothing here keeps it.
  notify_on_protocol(EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, ready_to_lock_callback, &registration);
  return EFI_SUCCESS;
}

void EFIAPI end_of_dxe_callback(EFI_EVENT, void*) { state.end_of_dxe = true; }

void EFIAPI ready_to_lock_callback(EFI_EVENT event, void*) {
  EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL* ready = nullptr;
  // Not installed yet (the immediate run): keep waiting.
  if (EFI_ERROR(efi::locate(&ready))) return;
  // Closed so that the rest runs at most once; a failure changes nothing here.
  (void)platform::bs()->CloseEvent(event);
  if (!state.late_image) return;
  report_illegal_state();
  platform::halt();
}

}  // namespace security
