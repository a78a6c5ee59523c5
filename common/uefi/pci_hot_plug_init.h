// EFI_PCI_HOT_PLUG_INIT_PROTOCOL (PI specification, volume 5, "PCI Hot Plug PCI
// Initialization Protocol"): the root hot-plug controller list and the resource
// padding the PCI bus driver reserves behind each hot-plug controller.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/device_path.h"
#include "common/uefi/protocol_guid.h"

constexpr EFI_GUID EFI_PCI_HOT_PLUG_INIT_PROTOCOL_GUID = {
    0xAA0E8BC1, 0xDABC, 0x46B0, {0xA8, 0x44, 0x37, 0xB8, 0x16, 0x9B, 0x2B, 0xEA}};

using EFI_HPC_STATE = UINT16;
constexpr EFI_HPC_STATE EFI_HPC_STATE_INITIALIZED = 0x0001;
constexpr EFI_HPC_STATE EFI_HPC_STATE_ENABLED = 0x0002;

// One root hot-plug controller: its device path and that of the bus it drives.
struct EFI_HPC_LOCATION {
  EFI_DEVICE_PATH_PROTOCOL* HpcDevicePath;
  EFI_DEVICE_PATH_PROTOCOL* HpbDevicePath;
};
static_assert(sizeof(EFI_HPC_LOCATION) == 16);
static_assert(offsetof(EFI_HPC_LOCATION, HpbDevicePath) == 8);

enum EFI_HPC_PADDING_ATTRIBUTES : UINT32 {
  EfiPaddingPciBus,
  EfiPaddingPciRootBridge,
};
static_assert(sizeof(EFI_HPC_PADDING_ATTRIBUTES) == 4);

struct EFI_PCI_HOT_PLUG_INIT_PROTOCOL;

using EFI_GET_ROOT_HPC_LIST = EFI_STATUS(EFIAPI*)(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This, UINTN* HpcCount,
                                                  EFI_HPC_LOCATION** HpcList);
using EFI_INITIALIZE_ROOT_HPC = EFI_STATUS(EFIAPI*)(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This,
                                                    EFI_DEVICE_PATH_PROTOCOL* HpcDevicePath, UINT64 HpcPciAddress,
                                                    EFI_EVENT Event, EFI_HPC_STATE* HpcState);
using EFI_GET_HOT_PLUG_PADDING = EFI_STATUS(EFIAPI*)(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This,
                                                     EFI_DEVICE_PATH_PROTOCOL* HpcDevicePath, UINT64 HpcPciAddress,
                                                     EFI_HPC_STATE* HpcState, void** Padding,
                                                     EFI_HPC_PADDING_ATTRIBUTES* Attributes);

struct EFI_PCI_HOT_PLUG_INIT_PROTOCOL {
  EFI_GET_ROOT_HPC_LIST GetRootHpcList;
  EFI_INITIALIZE_ROOT_HPC InitializeRootHpc;
  EFI_GET_HOT_PLUG_PADDING GetResourcePadding;
};
static_assert(sizeof(EFI_PCI_HOT_PLUG_INIT_PROTOCOL) == 24);
static_assert(offsetof(EFI_PCI_HOT_PLUG_INIT_PROTOCOL, GetResourcePadding) == 16);

// HpcPciAddress fields (the PCI root bridge I/O address form): register in bits
// 0-7, function 8-15, device 16-23, bus 24-31. This platform keeps the root
// bridge number in bit 32.
constexpr UINT64 pci_address(UINT64 root_bridge, UINT64 bus, UINT64 device, UINT64 function) {
  return (root_bridge << 32) | (bus << 24) | (device << 16) | (function << 8);
}
constexpr UINT8 pci_address_bus(UINT64 address) { return static_cast<UINT8>(address >> 24); }
constexpr UINT8 pci_address_device(UINT64 address) { return static_cast<UINT8>(address >> 16); }
constexpr UINT8 pci_address_function(UINT64 address) { return static_cast<UINT8>(address >> 8); }
constexpr UINT8 pci_address_root_bridge(UINT64 address) { return static_cast<UINT8>((address >> 32) & 1); }
constexpr UINT64 kPciAddressRootBridgeBit = 1ull << 32;

EFI_PROTOCOL_GUID_OF(EFI_PCI_HOT_PLUG_INIT_PROTOCOL, EFI_PCI_HOT_PLUG_INIT_PROTOCOL_GUID)
