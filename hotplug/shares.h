// Downstream padding shares: a hot-plug controller below a root port receives its
// share of the padding handed out for the port above its switch.
#pragma once

#include "common/uefi/base.h"
#include "hotplug/padding.h"

namespace hotplug {

// Fills bus count, memory, prefetchable and I/O sizes of the controller at
// `address` (bus not 0). Alignments are left as they are. No budget found leaves
// every value at 0.
void compute_share(UINT64 address, Padding* values);

}  // namespace hotplug
