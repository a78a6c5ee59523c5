// Image entry of hotplug-padding-driver.
#include "hotplug/entry.h"
#include "common/startup.h"
#include "hotplug/driver.h"

extern "C" EFI_STATUS EFIAPI HotplugPaddingDriverEntry(EFI_HANDLE, EFI_SYSTEM_TABLE* system_table) {
  // This driver does not keep its image handle.
  startup::run(nullptr, system_table);
  hotplug::start_up();
  return hotplug::driver_entry();
}
