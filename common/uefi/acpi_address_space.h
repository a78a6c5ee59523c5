// ACPI resource descriptors used for PCI resource padding (ACPI specification,
// "QWord Address Space Descriptor" and "End Tag"). Written byte by byte through
// the offsets below; the packed records only pin the layout down.
#pragma once

#include "common/uefi/base.h"

constexpr UINT8 ACPI_QWORD_ADDRESS_SPACE_TAG = 0x8A;
constexpr UINT16 ACPI_QWORD_ADDRESS_SPACE_LENGTH = 0x2B;  // bytes after the 3-byte header
constexpr UINT8 ACPI_END_TAG = 0x79;

// Resource type byte.
constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_MEMORY = 0;
constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_IO = 1;
constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_BUS = 2;
// Type-specific flags of a memory range: cacheable and prefetchable (bits 1-2 = 3).
constexpr UINT8 ACPI_MEMORY_PREFETCHABLE = 0x06;

struct __attribute__((packed)) ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR {
  UINT8 Tag;
  UINT16 Length;
  UINT8 ResourceType;
  UINT8 GeneralFlags;
  UINT8 TypeSpecificFlags;
  UINT64 Granularity;
  UINT64 RangeMinimum;
  UINT64 RangeMaximum;
  UINT64 TranslationOffset;
  UINT64 AddressLength;
};
static_assert(sizeof(ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR) == 46);
static_assert(offsetof(ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR, ResourceType) == 3);
static_assert(offsetof(ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR, Granularity) == 6);
static_assert(offsetof(ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR, RangeMinimum) == 14);
static_assert(offsetof(ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR, RangeMaximum) == 22);
static_assert(offsetof(ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR, TranslationOffset) == 30);
static_assert(offsetof(ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR, AddressLength) == 38);

struct __attribute__((packed)) ACPI_END_TAG_DESCRIPTOR {
  UINT8 Desc;
  UINT8 Checksum;
};
static_assert(sizeof(ACPI_END_TAG_DESCRIPTOR) == 2);

namespace acpi_qword {
constexpr UINTN kTag = offsetof(ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR, Tag);
constexpr UINTN kLength = offsetof(ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR, Length);
constexpr UINTN kResourceType = offsetof(ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR, ResourceType);
constexpr UINTN kGeneralFlags = offsetof(ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR, GeneralFlags);
constexpr UINTN kTypeSpecificFlags = offsetof(ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR, TypeSpecificFlags);
constexpr UINTN kGranularity = offsetof(ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR, Granularity);
constexpr UINTN kRangeMinimum = offsetof(ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR, RangeMinimum);
constexpr UINTN kRangeMaximum = offsetof(ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR, RangeMaximum);
constexpr UINTN kTranslationOffset = offsetof(ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR, TranslationOffset);
constexpr UINTN kAddressLength = offsetof(ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR, AddressLength);
constexpr UINTN kSize = sizeof(ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR);
}  // namespace acpi_qword
