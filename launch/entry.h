// launch/ is the source folder of quillon-boot-driver.efi (the folder is named for
// what the driver does, the one-time launch of the preparation application; the
// image keeps its deliverable name). This image entry refuses system tables older
// than UEFI 2.0, runs the shared start-up, captures the platform feature block,
// publishes the launch request protocol (request.cpp) and withdraws "BootNext"
// when asked to. The "road" tests (tests/launch/road_test.cpp,
// tests/binary/launch_road_test.cpp, sim/launch/road.h) walk one launch end to
// end: the request, the application's calls of the launch services, ReadyToBoot.
#pragma once

#include "common/uefi/system_table.h"

extern "C" EFI_STATUS EFIAPI QuillonBootDriverEntry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table);
