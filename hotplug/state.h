// Module state of hotplug-padding-driver: one zero-initialised record. Tests
// reset it with `hotplug::state = {};`.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/pci_hot_plug_init.h"
#include "hotplug/padding.h"

namespace hotplug {

constexpr unsigned kMaxRootHpcs = 32;  // 24 chipset, 4 processor, 4 device-7
constexpr unsigned kCacheEntries = 384;
constexpr unsigned kSurveyRecords = 384;

struct Device7Port {
  UINT8 bus;
  UINT8 device;
  UINT8 function;
  UINT8 enabled;
};

struct CacheEntry {
  UINT64 key;  // 0: empty
  Padding values;
};

struct SurveyRecord {
  UINT8 root_bridge;
  UINT8 bus;  // 0: free, and the end of the used records
  UINT8 last_hot_plug_device;
  UINT8 hot_plug_count;
  UINT8 other_count;
};

// The record the protocol is published from.
struct DriverRecord {
  UINT64 Signature;
  EFI_HANDLE Handle;
  EFI_PCI_HOT_PLUG_INIT_PROTOCOL Protocol;
};
constexpr UINT64 kDriverSignature = 0x504C5547;  // "GULP"

enum class ChipsetKind : UINT8 { Unknown = 0, TwelvePorts = 1, TwentyEightPorts = 2 };

struct State {
  Device7Port device7[4];
  UINT8 device7_valid;
  const UINT8* listing_hob;
  UINTN listing_hob_size;
  EFI_HPC_LOCATION root_hpcs[kMaxRootHpcs];
  UINTN root_hpc_count;
  DriverRecord* driver;
  ChipsetKind chipset_kind;
  CacheEntry cache[kCacheEntries];
  UINTN cache_used;
  SurveyRecord survey[kSurveyRecords];
};

extern constinit State state;

}  // namespace hotplug
