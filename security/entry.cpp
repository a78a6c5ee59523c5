// Image entry of image-security-driver.
#include "common/startup.h"
#include "security/entry.h"

extern "C" EFI_STATUS EFIAPI ImageSecurityDriverEntry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  startup::run(image_handle, system_table);
  return EFI_SUCCESS;
}
