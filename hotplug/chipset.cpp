/*
 * Turns a chipset root port index into the device and function where that port answers. The kind
 * found from the device identifier limits the index, a fixed table gives the device, and a live
 * sideband read gives the function.
 */
#include "hotplug/chipset.h"

#include "common/platform.h"
#include "common/uefi/pci.h"

namespace hotplug {
namespace {

constexpr UINT64 kChipsetIdentity = pci::config_address(0, 0, 31, 0, pci::kDeviceId);
constexpr UINT16 kKindMask = 0xFFE0;
constexpr UINT16 kTwelvePortId = 0x5180;
constexpr UINT16 kTwentyEightPortId = 0x7A80;
constexpr UINT64 kSidebandBase = 0xFD000000;

struct PortGroup {
  UINT8 device;
  UINT8 sideband_port;
  UINT8 first_index;
};
// Ordered by port index, not by device number: device 27 holds indices 16 to 23.
constexpr PortGroup kGroups[] = {
    {28, 0x80, 0}, {28, 0x81, 4}, {29, 0x82, 8}, {29, 0x83, 12}, {27, 0x84, 16}, {27, 0x85, 20},
};
constexpr unsigned kPortsPerGroup = 4;
static_assert(sizeof(kGroups) / sizeof(kGroups[0]) * kPortsPerGroup == kChipsetRootPorts);

unsigned ports_of(ChipsetKind kind) {
  switch (kind) {
    case ChipsetKind::TwelvePorts: return 12;
    case ChipsetKind::TwentyEightPorts: return 28;
    default: return 0;
  }
}

}  // namespace

ChipsetKind chipset_kind() {
  if (state.chipset_kind != ChipsetKind::Unknown) return state.chipset_kind;
  // The mask drops the low five bits, so 0x5180 to 0x519F all count as the twelve-port kind.
  const UINT16 id = platform::phys_read16(kChipsetIdentity) & kKindMask;
  if (id == kTwelvePortId) state.chipset_kind = ChipsetKind::TwelvePorts;
  if (id == kTwentyEightPortId) state.chipset_kind = ChipsetKind::TwentyEightPorts;
  return state.chipset_kind;
}

EFI_STATUS chipset_root_port_location(UINT8 index, UINT8* device, UINT8* function) {
  // The second test matters for the 28-port kind, whose indices 24 to 27 would run past kGroups.
  if (index >= ports_of(chipset_kind()) || index >= kChipsetRootPorts) return EFI_INVALID_PARAMETER;
  const PortGroup& group = kGroups[index / kPortsPerGroup];
  // Each port has a four-bit field: index 13 reads 0xFD830000 and takes bits 4 to 6.
  const UINT32 fields = platform::phys_read32(kSidebandBase + (static_cast<UINT64>(group.sideband_port) << 16));
  *device = group.device;
  *function = static_cast<UINT8>((fields >> (4 * (index - group.first_index))) & 7);
  return EFI_SUCCESS;
}

}  // namespace hotplug
