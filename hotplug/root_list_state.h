// State of the root hot-plug controller list, built once by the driver entry
// (root_list.cpp) and handed out by GetRootHpcList.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/pci_hot_plug_init.h"

namespace hotplug {

constexpr unsigned kMaxRootHpcs = 32;  // 24 chipset, 4 processor, 4 device-7

struct RootList {
  EFI_HPC_LOCATION hpcs[kMaxRootHpcs];
  UINTN count;
  // The device-7 listing HOB's data (its per-port switches), or none.
  const UINT8* listing_hob;
  UINTN listing_hob_size;
};

}  // namespace hotplug
