#include "hotplug/root_list.h"

#include "common/efi/protocol.h"
#include "common/mem.h"
#include "common/platform.h"
#include "common/uefi/port_hobs.h"
#include "common/uefi/port_protocols.h"
#include "common/uefi/setup_variables.h"
#include "hotplug/chipset.h"
#include "hotplug/config_block.h"
#include "hotplug/device7.h"
#include "hotplug/port_kinds.h"
#include "hotplug/setup_variable.h"
#include "hotplug/state.h"

namespace hotplug {
namespace {

// PciRoot(0x0)/Pci(0xFF,0xFF): bytes 16 and 17 receive function and device.
constexpr UINT8 kRootPortPathTemplate[22] = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00,
                                             0x00, 0x01, 0x01, 0x06, 0x00, 0xFF, 0xFF, 0x7F, 0xFF, 0x04, 0x00};
constexpr UINTN kPathFunction = 16;
constexpr UINTN kPathDevice = 17;

[[nodiscard]] EFI_STATUS append_root_port(UINT8 device, UINT8 function) {
  // A full list drops further ports and still reports success, so the build goes on without
  // writing past hpcs.
  if (state.roots.count >= kMaxRootHpcs) return EFI_SUCCESS;
  auto* path = static_cast<UINT8*>(platform::allocate_pool(sizeof kRootPortPathTemplate));
  if (path == nullptr) return EFI_OUT_OF_RESOURCES;
  mem::copy(path, kRootPortPathTemplate, sizeof kRootPortPathTemplate);
  // Device 28, function 3 puts 0x03 in byte 16 and 0x1C in byte 17, that is
  // PciRoot(0x0)/Pci(0x1C,0x3).
  path[kPathFunction] = function;
  path[kPathDevice] = device;
  auto* node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
  // Both paths of the entry point to the same allocation, so it must be released at most once.
  state.roots.hpcs[state.roots.count++] = EFI_HPC_LOCATION{node, node};
  return EFI_SUCCESS;
}

// A switched-on chipset root port whose location cannot be found is left out:
// there is no port to name.
[[nodiscard]] EFI_STATUS append_chipset_ports() {
  Scratch& scratch = state.scratch;
  const SetupVariable pch(u"PchSetup", setup_var::kPchSetupGuid, scratch.pch_setup, sizeof scratch.pch_setup);
  if (!pch.was_read) return EFI_SUCCESS;
  for (UINT8 i = 0; i < kChipsetRootPorts; ++i) {
    if (pch.fields.u8_or_zero(setup_var::kPchHotPlug + i) == 0) continue;
    UINT8 device = 0;
    UINT8 function = 0;
    if (EFI_ERROR(chipset_root_port_location(i, &device, &function))) continue;
    if (EFI_ERROR(append_root_port(device, function))) return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS append_processor_ports() {
  // A missing protocol (or one without a table) has no processor port block.
  const auto* table = efi::locate<port_protocol::ProcessorPortConfig>();
  ConfigBlock block;
  // No block means no processor ports rather than a failure, so build_root_hpc_list still reaches
  // the device-7 pass.
  if (EFI_ERROR(find_config_block(table, kNoTableLimit, port_protocol::kProcessorPortBlockGuid, &block))) {
    return EFI_SUCCESS;
  }
  for (unsigned k = 0; k < kProcessorRootPorts; ++k) {
    if (block.u8_or_zero(port_protocol::kProcessorPortSwitches + k) == 0) continue;
    if (EFI_ERROR(append_root_port(kProcessorPorts[k].device, kProcessorPorts[k].function))) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  return EFI_SUCCESS;
}

// Device and function of device-7 port k; 0 and 0 when no source names it.
void device7_location(unsigned k, UINT8* device, UINT8* function) {
  *device = 0;
  *function = 0;
  // A valid table decides alone: the HOB is not asked, even for a port the table does not enable.
  if (state.device7.table_valid == 1) {
    if (state.device7.port[k].enabled != 1) return;
    *device = 7;
    *function = state.device7.port[k].function;
  } else if (device7_hob_function(k, true, function)) {
    *device = 7;
  }
}

[[nodiscard]] EFI_STATUS append_device7_ports() {
  if (state.roots.listing_hob == nullptr) return EFI_SUCCESS;
  for (unsigned k = 0; k < port_hob::kDevice7Ports; ++k) {
    const UINTN at = port_hob::kDevice7ListingStride * k;
    // A HOB too short for entry k counts as switched off; the size check must come first to keep
    // the read inside the data.
    if (at >= state.roots.listing_hob_size || state.roots.listing_hob[at] == 0) continue;
    UINT8 device = 0;
    UINT8 function = 0;
    device7_location(k, &device, &function);
    if (EFI_ERROR(append_root_port(device, function))) return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

}  // namespace

// The count is not reset here, so a second call would append the same ports again.
EFI_STATUS build_root_hpc_list() {
  if (EFI_ERROR(append_chipset_ports())) return EFI_OUT_OF_RESOURCES;
  if (EFI_ERROR(append_processor_ports())) return EFI_OUT_OF_RESOURCES;
  return append_device7_ports();
}

}  // namespace hotplug
