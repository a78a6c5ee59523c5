// The padding values of one hot-plug controller: what the PCI bus driver is told
// to reserve behind it.
#pragma once

#include "common/uefi/base.h"

namespace hotplug {

struct Padding {
  UINT8 bus_count;           // bus numbers
  UINT16 memory_size;        // MB
  UINT8 memory_alignment;    // power of two
  UINT16 prefetch_size;      // MB
  UINT8 prefetch_alignment;  // power of two
  UINT8 io_size;             // KB
};

// The values every computation starts from.
constexpr Padding kPaddingPreset = {0, 0, 1, 0, 1, 0};

}  // namespace hotplug
