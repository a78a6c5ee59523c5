// The values this application gives the platform before the drivers start. The
// host reads them back from the transcript ("variable before ..." lines) to
// build the same platform for dxe-host, so they are spelled only here.
#pragma once

#include "common/uefi/base.h"

namespace fwtest::values {

// Setup variables: long enough for every field the hot-plug driver reads, shorter
// than the driver's buffers (the firmware's variable store is small).
constexpr UINTN kPchSetupSize = 1424;
constexpr UINTN kSaSetupSize = 128;
constexpr UINTN kSetupSize = 2002;
constexpr UINT32 kSetupAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Chipset root port index 0 switched on for the root list; each chipset port
// number n+1 gets n+2 buses, 16+n MB memory and 4+n KB I/O, each processor
// root port function f 3+f buses, 32+f MB and 8 KB, so an answer tells which
// fields were used.
void fill_pch_setup(UINT8* pch);
void fill_sa_setup(UINT8* sa);

// The processor port configuration protocol's table: a processor port block with
// the switch of port 00:01.0 on.
constexpr UINT8 kProcessorPortSwitches[4] = {1, 0, 0, 0};

}  // namespace fwtest::values
