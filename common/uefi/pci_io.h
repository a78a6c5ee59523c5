// EFI_PCI_IO_PROTOCOL (UEFI specification, "PCI I/O Protocol"). Only Attributes
// and the ROM fields are typed; the other members stay opaque so the layout is exact.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/protocol_guid.h"

// Describes the interface a driver uses to reach one PCI device, reduced to the calls and fields
// that need real types. The operation chosen here tells the Attributes call whether to read,
// replace, turn on or turn off attribute bits, or to report which are supported. Members without a
// type still take up their pointer slots, since callers reach the typed ones by fixed offset.
enum EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION : UINT32 {
  EfiPciIoAttributeOperationGet,
  EfiPciIoAttributeOperationSet,
  EfiPciIoAttributeOperationEnable,
  EfiPciIoAttributeOperationDisable,
  EfiPciIoAttributeOperationSupported,
  EfiPciIoAttributeOperationMaximum
};

// Attribute values are single bits and may be combined with OR in one Attributes call.
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE = 0x2000;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM = 0x4000;

struct EFI_PCI_IO_PROTOCOL;

using EFI_PCI_IO_PROTOCOL_ATTRIBUTES = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                           EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                                           UINT64 Attributes, UINT64* Result);
using EFI_PCI_IO_PROTOCOL_GET_LOCATION = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This, UINTN* SegmentNumber,
                                                             UINTN* BusNumber, UINTN* DeviceNumber,
                                                             UINTN* FunctionNumber);

// A pair of Read and Write members.
struct EFI_PCI_IO_PROTOCOL_ACCESS {
  void* Read;
  void* Write;
};
static_assert(sizeof(EFI_PCI_IO_PROTOCOL_ACCESS) == 16);

// Member order is the contract: six pointers outside the access pairs and three 16-byte pairs,
// plus two more pointers, precede GetLocation at 112. Removing or reordering an opaque member
// would make calls go through the wrong slot.
struct EFI_PCI_IO_PROTOCOL {
  void* PollMem;
  void* PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_ACCESS Pci;
  void* CopyMem;
  void* Map;
  void* Unmap;
  void* AllocateBuffer;
  void* FreeBuffer;
  void* Flush;
  EFI_PCI_IO_PROTOCOL_GET_LOCATION GetLocation;
  EFI_PCI_IO_PROTOCOL_ATTRIBUTES Attributes;
  void* GetBarAttributes;
  void* SetBarAttributes;
  // Size in bytes of the option ROM copy at RomImage.
  UINT64 RomSize;
  void* RomImage;
};
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 160);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 112);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Attributes) == 120);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 144);

constexpr EFI_GUID EFI_PCI_IO_PROTOCOL_GUID = {
    0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}};

EFI_PROTOCOL_GUID_OF(EFI_PCI_IO_PROTOCOL, EFI_PCI_IO_PROTOCOL_GUID)
