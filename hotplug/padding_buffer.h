// The padding buffer handed to the PCI bus driver: ACPI QWORD address space
// descriptors for bus numbers, memory, prefetchable memory and I/O, then the end
// tag.
#pragma once

#include "common/uefi/base.h"
#include "hotplug/padding.h"

namespace hotplug {

constexpr UINTN kPaddingBufferSize = 4 * 46 + 2;

// 2^bits - 1 as a 64-bit range maximum; 64 bits and more give all ones.
UINT64 alignment_mask(UINT8 bits);

// Writes the whole buffer (kPaddingBufferSize bytes). `values.bus_count` must
// already be at least 1. `prefetch64` selects a 64-bit prefetchable granularity.
void fill_padding_buffer(UINT8* buffer, const Padding& values, bool prefetch64);

}  // namespace hotplug
