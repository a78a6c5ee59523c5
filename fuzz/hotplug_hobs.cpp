// The hot-plug driver's HOB readers over a HOB list made of any bytes (behind a
// hand-off HOB that bounds it): the device-7 port HOB at start-up, the device-7
// listing HOB at driver entry, the attached controller HOB in the padding policy.
// No read outside the list; only the list records and the driver record stay.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/platform.h"
#include "common/startup.h"
#include "common/uefi/pci_hot_plug_init.h"
#include "hotplug/driver.h"
#include "hotplug/state.h"
#include "sim/device_path_builder.h"
#include "sim/platform.h"
#include "sim/ports/ports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) return 0;
  sim::Platform p;
  startup::cache_firmware_tables(nullptr, p.system_table());
  hotplug::state = {};
  sim::ports::Setup setup;
  setup.attached_overrides().attached_enabled(0).attached_enabled(1).device7_overrides().device7_enabled(2);
  setup.install(p.variables);
  sim::ports::Tables tables;
  tables.attached_padding = sim::ports::attached_padding_table({sim::ports::Override{3, 4, 5, 6, 7}, {}});
  tables.device7_config = sim::ports::config_block_table(
      {sim::ports::device7_padding_block({sim::ports::Override{1, 1, 1, 1, 1}, {}, {}, {}})});
  tables.install(p.protocols);

  // Hand-off HOB, the input as it stands, an end HOB.
  p.hobs.add_raw(std::vector<uint8_t>(data, data + size));
  platform::firmware.hob_list = p.hobs.publish();

  hotplug::start_up();
  if (hotplug::driver_entry() != EFI_SUCCESS || hotplug::state.driver == nullptr) __builtin_trap();
  EFI_PCI_HOT_PLUG_INIT_PROTOCOL* protocol = &hotplug::state.driver->Protocol;
  for (const auto& [device, function] : {std::pair<uint8_t, uint8_t>{1, 0}, {1, 1}, {7, 0}, {7, 2}, {0x1C, 0}}) {
    std::vector<uint8_t> path = sim::PathBuilder().pci_root(0).pci(device, function).end();
    void* padding = nullptr;
    EFI_HPC_STATE state = 0;
    EFI_HPC_PADDING_ATTRIBUTES attributes;
    if (protocol->GetResourcePadding(protocol, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()),
                                     pci_address(0, 0, device, function), &state, &padding, &attributes) != EFI_SUCCESS)
      __builtin_trap();
    p.boot_services()->FreePool(padding);
  }
  if (p.pool.outstanding() != hotplug::state.roots.count + 1) __builtin_trap();
  return 0;
}
