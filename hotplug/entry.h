// hotplug/ is the source folder of hotplug-padding-driver.efi: this image entry
// runs the shared start-up, reads the device-7 port HOB, builds the root hot-plug
// controller list and installs the PCI Hot Plug Init protocol (driver.cpp); the
// protocol members are in protocol.cpp, the padding of root ports in
// root_policy.cpp and the shares of downstream ports in shares.cpp. The "road"
// tests (tests/hotplug/road_test.cpp, tests/binary/hotplug_road_test.cpp) walk one
// enumeration by a PCI bus driver through these members end to end.
#pragma once

#include "common/uefi/system_table.h"

extern "C" EFI_STATUS EFIAPI HotplugPaddingDriverEntry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table);
