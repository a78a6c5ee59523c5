// Working buffers of one protocol call (or of the driver entry): the setup
// variables read by the root port policy and the root list, and the ancestor
// chain of a share computation. They live in module state rather than on the
// stack so that no stack frame reaches past a 4 KB page, the size of a
// firmware's stack guard page. Calls never overlap (one at a time, on the boot
// processor), and each user reads its buffers anew before it looks at them.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/setup_variables.h"
#include "hotplug/padding.h"

namespace hotplug {

// One member of the ancestor chain: a port and the budget computed for it.
struct ChainMember {
  UINT64 address;
  Padding values;
};
constexpr unsigned kMaxChain = 384;

struct Scratch {
  UINT8 setup[setup_var::kSetupBufferSize];
  UINT8 sa_setup[setup_var::kSaSetupBufferSize];
  UINT8 pch_setup[setup_var::kPchSetupBufferSize];
  ChainMember chain[kMaxChain];
};

}  // namespace hotplug
