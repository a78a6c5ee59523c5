// Image entry of hotplug-padding-driver.
#include "common/startup.h"
#include "hotplug/entry.h"

extern "C" EFI_STATUS EFIAPI HotplugPaddingDriverEntry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  startup::run(image_handle, system_table);
  return EFI_SUCCESS;
}
