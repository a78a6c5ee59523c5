// Padding of root ports on bus 0, from the setup variables and the platform's
// override tables.
#pragma once

#include "common/uefi/base.h"
#include "hotplug/padding.h"
#include "hotplug/port_kinds.h"
#include "hotplug/setup_variable.h"

namespace hotplug {

constexpr UINT8 kNoMatch = 0xFF;

// Fills the padding values of the bus-0 root port at `address` (root bridge bit
// and register bits play no part).
void root_port_policy(UINT64 address, Padding* values);

// Which override record serves port `index` of `kind`, or kNoMatch.
UINT8 controller_match(UINT8 index, PortKind kind, const SetupVariable& setup);

}  // namespace hotplug
