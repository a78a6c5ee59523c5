// Start-up and driver entry of hotplug-padding-driver.
#pragma once

#include "common/uefi/base.h"

namespace hotplug {

// The driver's own start-up step: the device-7 port table from its HOB.
void start_up();
// Builds the root hot-plug controller list and installs the protocol.
[[nodiscard]] EFI_STATUS driver_entry();

}  // namespace hotplug
