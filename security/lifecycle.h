// The driver's life cycle: its own start-up steps, the driver entry that
// publishes the protocols, and the End of DXE and SMM ready-to-lock callbacks.
#pragma once

#include "common/uefi/system_table.h"
#include "security/registry.h"

namespace security {

constexpr EFI_GUID kDriverCallerId = {0xF80697E9, 0x7FD6, 0x4665, {0x86, 0x46, 0x88, 0xE3, 0x3E, 0xF7, 0x1D, 0xFC}};
constexpr UINT32 kMeasureHandlerMask = kImageRequiredBit | kMeasureBit;

// The driver's own start-up, after the shared one, in this order: descriptor
// table, trusted volume tracking, the veto handler, the event armed on the
// verification trigger protocol, the measurement handler.
void run_startup_steps();

// Installs the protocols and arms the End of DXE and ready-to-lock callbacks.
[[nodiscard]] EFI_STATUS driver_entry();

void EFIAPI end_of_dxe_callback(EFI_EVENT event, void* context);
void EFIAPI ready_to_lock_callback(EFI_EVENT event, void* context);

}  // namespace security
