// The start-up sequence shared by the three drivers: cache the firmware tables,
// find the HOB list, and wait out the settle delay on the ACPI PM timer.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/system_table.h"

namespace startup {

// The settle-skip HOB: when present, the settle delay is skipped.
constexpr EFI_GUID kSettleSkipHobGuid = {0x3FCA54F6, 0xE1A2, 0x4B20, {0xBE, 0x76, 0x92, 0x6B, 0x4B, 0x48, 0xBF, 0xAA}};
constexpr UINT16 kPmTimerPort = 0x1808;
constexpr UINT32 kSettleTicks = 364;

// The start-up every driver runs before its own: caches the system table and the
// boot and runtime services (and the image handle), finds the HOB list in the
// configuration table, then runs the settle delay.
void run(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table);

void cache_firmware_tables(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table);
// The configuration table with the given GUID, or nullptr.
void* find_configuration_table(const EFI_GUID& guid);
void settle_delay();

}  // namespace startup
