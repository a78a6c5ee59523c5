// Firmware volume descriptor tables for a simulated platform: the record in its
// HOB form (built slots of 48 bytes), single volume descriptors and the
// descriptor file's section, laid out by common/uefi/fv_descriptor_table.h.
#pragma once

#include <cstdint>
#include <vector>

#include "common/uefi/base.h"

namespace sim {

struct FvDescriptor {
  EFI_GUID name{};
  uint64_t base = 0;
  uint32_t size = 0;
  uint32_t attributes = 0;
};

// One 40-byte volume descriptor.
std::vector<uint8_t> fv_volume_descriptor(const FvDescriptor& descriptor);

// The record: header, then one 48-byte slot per descriptor. The 16-bit length
// keeps the low bits of the size for more than 1,364 descriptors.
std::vector<uint8_t> fv_descriptor_record(const std::vector<FvDescriptor>& descriptors);

// The descriptor section's 32-byte header; entries follow it.
std::vector<uint8_t> fv_descriptor_section_header(uint32_t signature, uint32_t carried, uint32_t entry_size,
                                                  uint32_t entry_count);

}  // namespace sim
