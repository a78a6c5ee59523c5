// The platform's firmware volume descriptor table: one record format (the GUID
// extension HOB form) whether the table comes as a configuration table, as a
// HOB or built from the descriptor file's section. The record is a 40-byte
// header and slots; each slot is an 8-byte header and a volume descriptor. The
// structs give the layout and its offsets; outside data is still read through
// bounds-checked readers at these offsets, never through the structs.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/hob.h"

namespace fv_descriptor {

// Configuration table GUID, HOB name and record GUID.
constexpr EFI_GUID kTableGuid = {0x00781CA1, 0x5DE3, 0x405F, {0xAB, 0xB8, 0x37, 0x9C, 0x3C, 0x07, 0x69, 0x84}};
// The firmware file whose first freeform-subtype-GUID section holds the table.
constexpr EFI_GUID kFileGuid = {0xC91C3C17, 0xFC74, 0x46E5, {0xBD, 0xBE, 0x6F, 0x48, 0x6A, 0x5A, 0x9F, 0x3C}};

struct RecordHeader {
  UINT16 HobType;  // EFI_HOB_TYPE_GUID_EXTENSION
  UINT16 Length;   // header included
  UINT32 Reserved;
  EFI_GUID Name;       // kTableGuid
  UINT32 Carried;      // not interpreted (a built record: the section's Carried)
  UINT32 PayloadSize;  // bytes of one volume descriptor
  UINT32 SlotSize;     // distance between slots
  UINT32 Reserved2;
};
static_assert(sizeof(RecordHeader) == 40);
static_assert(offsetof(RecordHeader, Length) == 2);
static_assert(offsetof(RecordHeader, Name) == 8);
static_assert(offsetof(RecordHeader, Carried) == 24);
static_assert(offsetof(RecordHeader, PayloadSize) == 28);
static_assert(offsetof(RecordHeader, SlotSize) == 32);

struct SlotHeader {
  UINT32 Offset;  // of the slot, from the start of the record
  UINT32 Reserved;
};
static_assert(sizeof(SlotHeader) == 8);

struct VolumeDescriptor {
  EFI_GUID Name;  // matched against firmware volume device path nodes
  UINT64 Base;
  UINT32 Carried;
  UINT32 Size;  // bytes; the range is [Base, Base + Size], both ends included
  UINT32 Carried2;
  UINT32 Attributes;
};
static_assert(sizeof(VolumeDescriptor) == 40);
static_assert(offsetof(VolumeDescriptor, Base) == 16);
static_assert(offsetof(VolumeDescriptor, Size) == 28);
static_assert(offsetof(VolumeDescriptor, Attributes) == 36);

constexpr UINT32 kTrustedAttribute = 0x200;
// The slot size of a record built from the descriptor section.
constexpr UINT32 kBuiltSlotSize = sizeof(SlotHeader) + sizeof(VolumeDescriptor);
static_assert(kBuiltSlotSize == 48);

// The descriptor file's section data: this header, then EntryCount entries of
// EntrySize bytes each.
struct SectionHeader {
  UINT8 Unused[16];
  UINT32 Signature;  // kSectionSignature
  UINT32 Carried;    // copied to the built record's Carried
  UINT32 EntrySize;  // at most sizeof(VolumeDescriptor)
  UINT32 EntryCount;
};
static_assert(sizeof(SectionHeader) == 32);
static_assert(offsetof(SectionHeader, Signature) == 16);
static_assert(offsetof(SectionHeader, Carried) == 20);
static_assert(offsetof(SectionHeader, EntrySize) == 24);
static_assert(offsetof(SectionHeader, EntryCount) == 28);

constexpr UINT32 kSectionSignature = 0x4C4D4F52;  // "ROML"

}  // namespace fv_descriptor
