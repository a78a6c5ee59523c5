#include "hotplug/padding_buffer.h"

#include "common/bytes.h"
#include "common/mem.h"
#include "common/uefi/acpi_address_space.h"

namespace hotplug {
namespace {

struct Descriptor {
  UINT8 resource_type;
  UINT8 type_specific_flags;
  UINT64 granularity;
  UINT64 range_maximum;
  UINT64 length;
};

void write_descriptor(UINT8* at, const Descriptor& d) {
  at[acpi_qword::kTag] = ACPI_QWORD_ADDRESS_SPACE_TAG;
  bytes::write_u16(at, acpi_qword::kLength, ACPI_QWORD_ADDRESS_SPACE_LENGTH);
  at[acpi_qword::kResourceType] = d.resource_type;
  at[acpi_qword::kGeneralFlags] = 0;
  at[acpi_qword::kTypeSpecificFlags] = d.type_specific_flags;
  bytes::write_u64(at, acpi_qword::kGranularity, d.granularity);
  bytes::write_u64(at, acpi_qword::kRangeMinimum, 0);
  bytes::write_u64(at, acpi_qword::kRangeMaximum, d.range_maximum);
  bytes::write_u64(at, acpi_qword::kTranslationOffset, 0);
  bytes::write_u64(at, acpi_qword::kAddressLength, d.length);
}

constexpr UINT64 kMegabyte = 1ull << 20;
constexpr UINT64 kKilobyte = 1ull << 10;

}  // namespace

// Shifting a 64-bit value by 64 is undefined, hence the separate case. 20 bits give 0xFFFFF.
UINT64 alignment_mask(UINT8 bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }

void fill_padding_buffer(UINT8* buffer, const Padding& v, bool prefetch64) {
  mem::zero(buffer, kPaddingBufferSize);
  UINT8* at = buffer;
  write_descriptor(at, {ACPI_ADDRESS_SPACE_TYPE_BUS, 0, 0, 0, static_cast<UINT64>(v.bus_count) - 1});
  at += acpi_qword::kSize;
  write_descriptor(
      at, {ACPI_ADDRESS_SPACE_TYPE_MEMORY, 0, 32, alignment_mask(v.memory_alignment), v.memory_size * kMegabyte});
  at += acpi_qword::kSize;
  write_descriptor(at, {ACPI_ADDRESS_SPACE_TYPE_MEMORY, ACPI_MEMORY_PREFETCHABLE, prefetch64 ? 64u : 32u,
                        alignment_mask(v.prefetch_alignment), v.prefetch_size * kMegabyte});
  at += acpi_qword::kSize;
  write_descriptor(at, {ACPI_ADDRESS_SPACE_TYPE_IO, 0, 0, 1, v.io_size * kKilobyte});
  at += acpi_qword::kSize;
  at[0] = ACPI_END_TAG;
  at[1] = 0;
}

}  // namespace hotplug
