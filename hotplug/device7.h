// The four device-7 ports: their functions and enables from the device-7 port HOB.
#pragma once

#include "common/uefi/base.h"

namespace hotplug {

// Start-up: fills the device-7 port table when the HOB marks its data valid.
void load_device7_ports();
// Function of device-7 port k as the HOB names it, when the HOB exists and
// (with `need_enable`) enables the port. False otherwise.
[[nodiscard]] bool device7_hob_function(unsigned k, bool need_enable, UINT8* function);
// Index 0..3 of the device-7 port at (bus, device, function); EFI_UNSUPPORTED when
// none matches.
[[nodiscard]] EFI_STATUS device7_port_index(UINT8 bus, UINT8 device, UINT8 function, UINT8* index);

}  // namespace hotplug
