// The firmware volume descriptor record (GUID-extension HOB form) and the
// descriptor section of the descriptor file it can be built from.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/fv_descriptor_table.h"

namespace security {

// Record layout (common/uefi/fv_descriptor_table.h).
constexpr UINTN kRecordHeaderSize = sizeof(fv_descriptor::RecordHeader);
constexpr UINTN kRecordLengthOffset = offsetof(fv_descriptor::RecordHeader, Length);
constexpr UINTN kRecordGuidOffset = offsetof(fv_descriptor::RecordHeader, Name);
constexpr UINTN kRecordCarriedOffset = offsetof(fv_descriptor::RecordHeader, Carried);
constexpr UINTN kRecordPayloadSizeOffset = offsetof(fv_descriptor::RecordHeader, PayloadSize);
constexpr UINTN kRecordSlotSizeOffset = offsetof(fv_descriptor::RecordHeader, SlotSize);
constexpr UINTN kSlotHeaderSize = sizeof(fv_descriptor::SlotHeader);
constexpr UINTN kBuiltSlotSize = fv_descriptor::kBuiltSlotSize;

// Volume descriptor layout: every descriptor in the in-memory array is 40 bytes.
constexpr UINTN kDescriptorSize = sizeof(fv_descriptor::VolumeDescriptor);
constexpr UINTN kDescriptorNameOffset = offsetof(fv_descriptor::VolumeDescriptor, Name);
constexpr UINTN kDescriptorBaseOffset = offsetof(fv_descriptor::VolumeDescriptor, Base);
constexpr UINTN kDescriptorLengthOffset = offsetof(fv_descriptor::VolumeDescriptor, Size);
constexpr UINTN kDescriptorAttributesOffset = offsetof(fv_descriptor::VolumeDescriptor, Attributes);

// Section layout.
constexpr UINTN kSectionSignatureOffset = offsetof(fv_descriptor::SectionHeader, Signature);
constexpr UINTN kSectionCarriedOffset = offsetof(fv_descriptor::SectionHeader, Carried);
constexpr UINTN kSectionEntrySizeOffset = offsetof(fv_descriptor::SectionHeader, EntrySize);
constexpr UINTN kSectionCountOffset = offsetof(fv_descriptor::SectionHeader, EntryCount);
constexpr UINTN kSectionHeaderSize = sizeof(fv_descriptor::SectionHeader);
// The record's 16-bit length holds at most this many 48-byte slots.
constexpr UINT32 kMaxSectionEntries = (0xFFFF - kRecordHeaderSize) / kBuiltSlotSize;

struct DescriptorArray {
  UINT8* start;  // boot-services pool, count * kDescriptorSize bytes
  UINTN count;
};

// Copies the descriptors of a record into a new array. The record is read only
// inside min(its length field, available). False for a record that does not fit
// the format (length below 40 or beyond the data, slot size below 8, payload
// size 0 or larger than the slot holds) or when the allocation fails. Payloads
// shorter than 40 bytes are zero-filled, longer ones cut to 40.
[[nodiscard]] bool flatten_record(const UINT8* record, UINTN available, DescriptorArray* out);

// Builds a record from the descriptor section's data; nullptr for a wrong
// signature, an entry size of 0 or above 40, more than kMaxSectionEntries
// entries, entries beyond the data, or a failed allocation.
UINT8* build_record_from_section(const UINT8* section, UINTN size);

}  // namespace security
