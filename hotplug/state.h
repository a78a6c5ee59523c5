// Module state of hotplug-padding-driver: one zero-initialised record composed
// of each concern's own state. Tests reset it with `hotplug::state = {};`.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/pci_hot_plug_init.h"
#include "hotplug/bus_survey_state.h"
#include "hotplug/device7_state.h"
#include "hotplug/padding_cache_state.h"
#include "hotplug/root_list_state.h"
#include "hotplug/scratch_state.h"

namespace hotplug {

// The record the protocol is published from.
struct DriverRecord {
  UINT64 Signature;
  EFI_HANDLE Handle;
  EFI_PCI_HOT_PLUG_INIT_PROTOCOL Protocol;
};
constexpr UINT64 kDriverSignature = 0x504C5547;  // "GULP"

enum class ChipsetKind : UINT8 { Unknown = 0, TwelvePorts = 1, TwentyEightPorts = 2 };

struct State {
  Device7Ports device7;
  RootList roots;
  PaddingCache cache;
  BusSurvey survey;
  ChipsetKind chipset_kind;  // computed at first use; unknown is computed again
  DriverRecord* driver;
  Scratch scratch;  // working buffers, see scratch_state.h
};

extern constinit State state;

}  // namespace hotplug
