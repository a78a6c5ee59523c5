// GetResourcePadding with any device path bytes and any HpcPciAddress, on a
// platform with chipset and processor root ports, setup variables and an attached
// controller. Input: bytes 0-7 the address (little-endian), then the path's bytes
// (fuzz/bounded_path.h). Each call either succeeds with a
// well-formed 186-byte buffer, the same for a second call (the padding cache), or
// fails with EFI_OUT_OF_RESOURCES handing out no buffer; nothing else is allocated.
#include <cstring>
#include <vector>

#include "common/startup.h"
#include "common/uefi/pci_hot_plug_init.h"
#include "common/uefi/port_hobs.h"
#include "common/uefi/setup_variables.h"
#include "fuzz/bounded_path.h"
#include "hotplug/entry.h"
#include "hotplug/state.h"
#include "sim/pci/acpi_decode.h"
#include "sim/pci/model.h"
#include "sim/platform.h"
#include "sim/ports/ports.h"

namespace {

struct Bench {
  sim::Platform p;
  sim::ports::Tables tables;
  sim::pci::Model model;
  hotplug::State started = {};
  Bench() {
    p.hobs.add_guid(startup::kSettleSkipHobGuid, {});
    p.hobs.add_guid(port_hob::kAttachedControllerGuid, sim::ports::attached_controller_hob({{{1, 1, 1}, {1, 2, 1}}}));
    tables.attached_padding = sim::ports::attached_padding_table({sim::ports::Override{3, 40, 5, 6, 70}, {}});
    tables.install(p.protocols);
    model.chipset(sim::pci::kTwentyEightPortChipset);
    model.root_port(0x1C, 0, {.port_number = 5});
    model.publish(p.hardware);
    const uint32_t attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    std::vector<uint8_t> setup(3214, 1), sa(1400, 2), pch(2047, 3);
    p.variables.put(u"Setup", setup_var::kSetupGuid, attributes, setup);
    p.variables.put(u"SaSetup", setup_var::kSaSetupGuid, attributes, sa);
    p.variables.put(u"PchSetup", setup_var::kPchSetupGuid, attributes, pch);
    hotplug::state = {};
    if (p.start_driver(HotplugPaddingDriverEntry) != EFI_SUCCESS) __builtin_trap();
    started = hotplug::state;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bench* bench = new Bench;
  if (size < 8 || size > 0x2000) return -1;
  sim::Platform& p = bench->p;
  hotplug::state = bench->started;
  const size_t blocks = p.pool.outstanding();
  uint64_t address = 0;
  std::memcpy(&address, data, 8);
  std::vector<uint8_t> path = fuzz_support::bounded_path(data + 8, size - 8);
  EFI_PCI_HOT_PLUG_INIT_PROTOCOL* protocol = &hotplug::state.driver->Protocol;

  std::vector<uint8_t> first;
  for (int call = 0; call < 2; ++call) {
    void* padding = nullptr;
    EFI_HPC_STATE state = 0;
    EFI_HPC_PADDING_ATTRIBUTES attributes;
    const EFI_STATUS status = protocol->GetResourcePadding(
        protocol, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()), address, &state, &padding, &attributes);
    if (status == EFI_OUT_OF_RESOURCES) {
      if (padding != nullptr || p.pool.outstanding() != blocks) __builtin_trap();
      break;
    }
    if (status != EFI_SUCCESS || state != 3 || p.pool.find(padding) == nullptr || p.pool.find(padding)->size != 186)
      __builtin_trap();
    const auto* bytes = static_cast<const uint8_t*>(padding);
    if (!sim::pci::decode_padding(bytes, 186).ok) __builtin_trap();
    if (call == 0) first.assign(bytes, bytes + 186);
    // The root bridge bit makes address 0 a cache key only under PciRoot(0x1).
    else if (std::memcmp(first.data(), bytes, 186) != 0 && (address & 0xFFFFFFFFull) != 0)
      __builtin_trap();
    p.boot_services()->FreePool(padding);
  }
  if (p.pool.outstanding() != blocks) __builtin_trap();
  p.calls.clear();
  return 0;
}
