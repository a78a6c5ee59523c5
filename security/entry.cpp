// Image entry of image-security-driver: the shared start-up, the driver's own
// start-up steps, then the driver entry.
#include "security/entry.h"

#include "common/startup.h"
#include "security/lifecycle.h"

extern "C" EFI_STATUS EFIAPI ImageSecurityDriverEntry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  startup::run(image_handle, system_table);
  security::run_startup_steps();
  return security::driver_entry();
}
