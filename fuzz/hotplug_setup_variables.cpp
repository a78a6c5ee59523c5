// The setup-variable field reads with variables of any length and content: the
// input is cut into "Setup", "SaSetup" and "PchSetup" (lengths from its first six
// bytes), the driver lists its root ports and answers the padding of each kind of
// root port. No read outside the data; every answer is a well-formed buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/startup.h"
#include "common/uefi/pci_hot_plug_init.h"
#include "common/uefi/port_hobs.h"
#include "common/uefi/setup_variables.h"
#include "hotplug/entry.h"
#include "hotplug/state.h"
#include "sim/device_path_builder.h"
#include "sim/pci/acpi_decode.h"
#include "sim/pci/model.h"
#include "sim/platform.h"
#include "sim/ports/ports.h"

namespace {

std::vector<uint8_t> take(const uint8_t*& at, const uint8_t* end, size_t wanted) {
  const size_t n = wanted < static_cast<size_t>(end - at) ? wanted : static_cast<size_t>(end - at);
  std::vector<uint8_t> out(at, at + n);
  at += n;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6 || size > 0x4000) return 0;
  sim::Platform p;
  hotplug::state = {};
  p.hobs.add_guid(startup::kSettleSkipHobGuid, {});
  p.hobs.add_guid(port_hob::kAttachedControllerGuid, sim::ports::attached_controller_hob({{{1, 1, 1}, {1, 2, 1}}}));
  sim::ports::Tables tables;
  tables.attached_padding = sim::ports::attached_padding_table({sim::ports::Override{3, 40, 5, 6, 70}, {}});
  tables.install(p.protocols);
  sim::pci::Model model;
  model.chipset(sim::pci::kTwentyEightPortChipset);
  model.root_port(0x1C, 0, {.port_number = data[0]});
  model.publish(p.hardware);

  const uint8_t* at = data + 6;
  const uint8_t* end = data + size;
  const uint32_t attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  // Lengths scaled to reach the fields near the end of each variable.
  p.variables.put(u"Setup", setup_var::kSetupGuid, attributes, take(at, end, size_t{data[1]} * 16));
  p.variables.put(u"SaSetup", setup_var::kSaSetupGuid, attributes, take(at, end, size_t{data[2]}));
  p.variables.put(u"PchSetup", setup_var::kPchSetupGuid, attributes, take(at, end, size_t{data[3]} * 8));

  if (p.start_driver(HotplugPaddingDriverEntry) != EFI_SUCCESS) __builtin_trap();
  EFI_PCI_HOT_PLUG_INIT_PROTOCOL* protocol = &hotplug::state.driver->Protocol;
  for (const auto& [device, function] : {std::pair<uint8_t, uint8_t>{1, 0}, {1, 3}, {6, 0}, {0x1C, 0}, {0x1D, 4}}) {
    std::vector<uint8_t> path = sim::PathBuilder().pci_root(0).pci(device, function).end();
    void* padding = nullptr;
    EFI_HPC_STATE state = 0;
    EFI_HPC_PADDING_ATTRIBUTES padding_attributes;
    if (protocol->GetResourcePadding(protocol, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()),
                                     pci_address(0, 0, device, function), &state, &padding,
                                     &padding_attributes) != EFI_SUCCESS)
      __builtin_trap();
    if (!sim::pci::decode_padding(static_cast<const uint8_t*>(padding), 186).ok) __builtin_trap();
    p.boot_services()->FreePool(padding);
  }
  if (p.pool.outstanding() != hotplug::state.roots.count + 1) __builtin_trap();
  return 0;
}
