/*
 * Runs the shared start-up in an order that matters: the configuration table search needs the
 * cached system table, and the settle delay looks for its skip HOB in the list that search finds.
 */
#include "common/startup.h"

#include "common/hob.h"
#include "common/platform.h"

namespace startup {

void cache_firmware_tables(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  platform::firmware.image_handle = image_handle;
  platform::firmware.system_table = system_table;
  platform::firmware.boot_services = system_table->BootServices;
  platform::firmware.runtime_services = system_table->RuntimeServices;
}

void* find_configuration_table(const EFI_GUID& guid) {
  const EFI_SYSTEM_TABLE* system_table = platform::st();
  if (system_table == nullptr || system_table->ConfigurationTable == nullptr) return nullptr;
  for (UINTN i = 0; i < system_table->NumberOfTableEntries; ++i) {
    const EFI_CONFIGURATION_TABLE& entry = system_table->ConfigurationTable[i];
    if (guid_equal(entry.VendorGuid, guid)) return entry.VendorTable;
  }
  return nullptr;
}

void settle_delay() {
  if (hob::find_guid_data(kSettleSkipHobGuid, nullptr) != nullptr) return;

  const bool interrupts_were_enabled = platform::save_and_disable_interrupts();

  // Wrap-safe on the 24-bit counter: bit 23 of (start + ticks - 1 - now) turns on
  // once at least kSettleTicks ticks have gone by.
  const UINT32 start = platform::io_read32(kPmTimerPort) & 0xFFFFFF;
  for (;;) {
    const UINT32 now = platform::io_read32(kPmTimerPort);
    // After e elapsed ticks the difference is 363 - e: 0 at 363, with bit 23 clear, and -1 at 364,
    // with it set. now needs no mask, since its upper bits cannot affect bit 23 of a subtraction.
    if (((start + (kSettleTicks - 1) - now) & (1u << 23)) != 0) break;
    platform::cpu_pause();
  }

  // A caller that came in with interrupts disabled gets them back disabled.
  if (interrupts_were_enabled) platform::enable_interrupts();
}

void run(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  cache_firmware_tables(image_handle, system_table);
  platform::firmware.hob_list = find_configuration_table(EFI_HOB_LIST_GUID);
  settle_delay();
}

}  // namespace startup
