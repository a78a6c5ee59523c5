// The firmware volume descriptor record (GUID-extension HOB form) and the
// descriptor section of the descriptor file it can be built from.
#pragma once

#include "common/uefi/base.h"

namespace security {

constexpr EFI_GUID kDescriptorTableGuid = {
    0x00781CA1, 0x5DE3, 0x405F, {0xAB, 0xB8, 0x37, 0x9C, 0x3C, 0x07, 0x69, 0x84}};
constexpr EFI_GUID kDescriptorFileGuid = {
    0xC91C3C17, 0xFC74, 0x46E5, {0xBD, 0xBE, 0x6F, 0x48, 0x6A, 0x5A, 0x9F, 0x3C}};

// Record layout.
constexpr UINTN kRecordHeaderSize = 40;
constexpr UINTN kRecordLengthOffset = 2;
constexpr UINTN kRecordGuidOffset = 8;
constexpr UINTN kRecordCarriedOffset = 24;
constexpr UINTN kRecordPayloadSizeOffset = 28;
constexpr UINTN kRecordSlotSizeOffset = 32;
constexpr UINTN kSlotHeaderSize = 8;
constexpr UINTN kBuiltSlotSize = 48;

// Volume descriptor layout: every descriptor in the in-memory array is 40 bytes.
constexpr UINTN kDescriptorSize = 40;
constexpr UINTN kDescriptorNameOffset = 0;
constexpr UINTN kDescriptorBaseOffset = 16;
constexpr UINTN kDescriptorLengthOffset = 28;
constexpr UINTN kDescriptorAttributesOffset = 36;
constexpr UINT32 kTrustedAttribute = 0x200;

// Section layout.
constexpr UINT32 kSectionSignature = 0x4C4D4F52;  // "ROML"
constexpr UINTN kSectionSignatureOffset = 16;
constexpr UINTN kSectionCarriedOffset = 20;
constexpr UINTN kSectionEntrySizeOffset = 24;
constexpr UINTN kSectionCountOffset = 28;
constexpr UINTN kSectionHeaderSize = 32;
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
