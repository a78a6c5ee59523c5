#include "hotplug/protocol.h"

#include "common/platform.h"
#include "common/uefi/setup_variables.h"
#include "hotplug/padding_buffer.h"
#include "hotplug/padding_cache.h"
#include "hotplug/root_bridge.h"
#include "hotplug/root_policy.h"
#include "hotplug/setup_variable.h"
#include "hotplug/shares.h"
#include "hotplug/state.h"

namespace hotplug {
namespace {

Padding padding_for(UINT64 key) {
  Padding values = kPaddingPreset;
  if (cache_lookup(key, &values)) return values;
  if (pci_address_bus(key) != 0) {
    compute_share(key, &values);
  } else {
    root_port_policy(key, &values);
  }
  cache_append(key, values);
  return values;
}

[[nodiscard]] bool prefetch_is_64bit() {
  Scratch& scratch = state.scratch;
  const SetupVariable sa(u"SaSetup", setup_var::kSaSetupGuid, scratch.sa_setup, sizeof scratch.sa_setup);
  return sa.was_read && sa.fields.u8_or_zero(setup_var::kSaPrefetch64) == 1;
}

}  // namespace

EFI_STATUS EFIAPI GetRootHpcList(EFI_PCI_HOT_PLUG_INIT_PROTOCOL*, UINTN* HpcCount, EFI_HPC_LOCATION** HpcList) {
  // The caller gets a pointer into state.roots, not a copy, so the list must stay in place once
  // reported.
  if (HpcCount == nullptr || HpcList == nullptr) return EFI_INVALID_PARAMETER;
  *HpcCount = state.roots.count;
  *HpcList = state.roots.hpcs;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InitializeRootHpc(EFI_PCI_HOT_PLUG_INIT_PROTOCOL*, EFI_DEVICE_PATH_PROTOCOL*, UINT64, EFI_EVENT Event,
                                    EFI_HPC_STATE* HpcState) {
  if (HpcState == nullptr) return EFI_INVALID_PARAMETER;
  // SignalEvent fails only for an event that is not one: the caller's, and the
  // controller is initialized all the same.
  if (Event != nullptr) (void)platform::bs()->SignalEvent(Event);
  *HpcState = EFI_HPC_STATE_INITIALIZED;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetResourcePadding(EFI_PCI_HOT_PLUG_INIT_PROTOCOL*, EFI_DEVICE_PATH_PROTOCOL* HpcDevicePath,
                                     UINT64 HpcPciAddress, EFI_HPC_STATE* HpcState, void** Padding,
                                     EFI_HPC_PADDING_ATTRIBUTES* Attributes) {
  if (HpcState == nullptr || Padding == nullptr || Attributes == nullptr) return EFI_INVALID_PARAMETER;
  auto* buffer = static_cast<UINT8*>(platform::allocate_pool(kPaddingBufferSize));
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  *Padding = buffer;
  UINT64 key = HpcPciAddress;
  // Bit 32 of the key keeps equal bus, device and function numbers under root bridges 0 and 1
  // apart in the cache.
  if (EFI_ERROR(apply_root_bridge_bit(HpcDevicePath, &key))) {
    // The caller frees only what a successful call hands out.
    platform::free_pool(buffer);
    *Padding = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  hotplug::Padding values = padding_for(key);
  // Only this copy is raised to 1. The cache keeps 0, which compute_share takes as no budget.
  if (values.bus_count == 0) values.bus_count = 1;
  *Attributes = EfiPaddingPciBus;
  fill_padding_buffer(buffer, values, prefetch_is_64bit());
  *HpcState = EFI_HPC_STATE_INITIALIZED | EFI_HPC_STATE_ENABLED;
  return EFI_SUCCESS;
}

EFI_STATUS install_protocol() {
  auto* record = static_cast<DriverRecord*>(platform::allocate_zero_pool(sizeof(DriverRecord)));
  if (record == nullptr) return EFI_OUT_OF_RESOURCES;
  record->Signature = kDriverSignature;
  record->Protocol = EFI_PCI_HOT_PLUG_INIT_PROTOCOL{GetRootHpcList, InitializeRootHpc, GetResourcePadding};
  state.driver = record;
  // Installation results at start-up are not examined: without the protocol the
  // bus driver asks for no padding, and nothing here could do better.
  (void)platform::bs()->InstallProtocolInterface(&record->Handle, &EFI_PCI_HOT_PLUG_INIT_PROTOCOL_GUID,
                                                 EFI_NATIVE_INTERFACE, &record->Protocol);
  return EFI_SUCCESS;
}

}  // namespace hotplug
