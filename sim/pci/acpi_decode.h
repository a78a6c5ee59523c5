// A decoder of ACPI resource descriptors as the PCI bus driver reads a padding
// buffer: QWORD address space descriptors (tag 0x8A) up to the end tag (0x79).
// Written from the ACPI layout alone, so tests check the driver's bytes against
// something that does not share its structures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::pci {

struct QwordDescriptor {
  uint8_t resource_type;  // 0 memory, 1 I/O, 2 bus numbers
  uint8_t general_flags;
  uint8_t type_specific_flags;
  uint64_t granularity;
  uint64_t range_minimum;
  uint64_t range_maximum;
  uint64_t translation_offset;
  uint64_t length;
};

struct DecodedPadding {
  bool ok = false;
  std::string error;  // why not ok
  std::vector<QwordDescriptor> descriptors;
  size_t size = 0;  // bytes up to and including the end tag
};

DecodedPadding decode_padding(const uint8_t* bytes, size_t size);

// The padding a decoded buffer asks for, by resource.
struct PaddingSummary {
  uint64_t buses = 0;  // bus descriptor length + 1
  uint64_t memory = 0;
  uint64_t memory_alignment = 0;  // range maximum
  uint64_t prefetch = 0;
  uint64_t prefetch_alignment = 0;
  uint64_t prefetch_granularity = 0;
  uint64_t io = 0;
};
PaddingSummary summarize(const DecodedPadding& decoded);
// "buses 3, mem 33 MB, pref 0 MB, io 0 KB"
std::string describe(const PaddingSummary& s);

}  // namespace sim::pci
