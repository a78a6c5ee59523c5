// The three members of EFI_PCI_HOT_PLUG_INIT_PROTOCOL and their installation.
#pragma once

#include "common/uefi/pci_hot_plug_init.h"

namespace hotplug {

[[nodiscard]] EFI_STATUS EFIAPI GetRootHpcList(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This, UINTN* HpcCount,
                                               EFI_HPC_LOCATION** HpcList);
[[nodiscard]] EFI_STATUS EFIAPI InitializeRootHpc(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This,
                                                  EFI_DEVICE_PATH_PROTOCOL* HpcDevicePath, UINT64 HpcPciAddress,
                                                  EFI_EVENT Event, EFI_HPC_STATE* HpcState);
[[nodiscard]] EFI_STATUS EFIAPI GetResourcePadding(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This,
                                                   EFI_DEVICE_PATH_PROTOCOL* HpcDevicePath, UINT64 HpcPciAddress,
                                                   EFI_HPC_STATE* HpcState, void** Padding,
                                                   EFI_HPC_PADDING_ATTRIBUTES* Attributes);

// Allocates the driver record and installs the protocol on a new handle.
[[nodiscard]] EFI_STATUS install_protocol();

}  // namespace hotplug
