// Image entry of quillon-boot-driver.
#include "launch/entry.h"

#include "common/platform.h"
#include "common/startup.h"
#include "common/uefi/quillon_launch.h"
#include "launch/feature_block.h"
#include "launch/request.h"
#include "launch/state.h"

namespace {
// The launch services rely on UEFI 2.0 boot services.
constexpr UINT32 kMinimumSystemTableRevision = 0x20000;
}  // namespace

extern "C" EFI_STATUS EFIAPI QuillonBootDriverEntry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  if (system_table->Hdr.Revision < kMinimumSystemTableRevision) return EFI_INCOMPATIBLE_VERSION;
  startup::run(image_handle, system_table);
  launch::capture_or_await_feature_block();
  EFI_HANDLE handle = image_handle;
  const EFI_STATUS status = platform::bs()->InstallMultipleProtocolInterfaces(
      &handle, &QUILLON_LAUNCH_REQUEST_PROTOCOL_GUID,
      const_cast<QUILLON_LAUNCH_REQUEST_PROTOCOL*>(&launch::kRequestProtocol), nullptr);
  launch::withdraw_boot_next_if_requested();
  if (EFI_ERROR(status) && launch::state.feature_arrival != nullptr) {
    // The event is dropped either way; a failed close leaves nothing to undo.
    (void)platform::bs()->CloseEvent(launch::state.feature_arrival);
    launch::state.feature_arrival = nullptr;
  }
  return status;
}
