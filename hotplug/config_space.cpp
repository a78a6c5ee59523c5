/*
 * Turns a function and register into a memory-mapped address and reads it at the access's own
 * width. The presence, bridge and PCI Express queries are built on these reads and keep no state,
 * so each call sees the current registers.
 */
#include "hotplug/config_space.h"

#include "common/platform.h"
#include "common/uefi/pci.h"

namespace hotplug {
namespace {

UINT64 address_of(const PciFunction& f, UINT16 reg) {
  return pci::config_address(f.root_bridge, f.bus, f.device, f.function, reg);
}

}  // namespace

UINT8 config_read8(const PciFunction& f, UINT16 reg) { return platform::phys_read8(address_of(f, reg)); }
UINT16 config_read16(const PciFunction& f, UINT16 reg) { return platform::phys_read16(address_of(f, reg)); }
UINT32 config_read32(const PciFunction& f, UINT16 reg) { return platform::phys_read32(address_of(f, reg)); }

// Takes the widest aligned access that fits at each step. Four bytes at 0x0D become a byte at
// 0x0D, a word at 0x0E shifted by 8 and a byte at 0x10 shifted by 24.
UINT32 config_read(const PciFunction& f, UINT16 reg, unsigned bytes) {
  UINT32 value = 0;
  unsigned done = 0;
  while (done < bytes) {
    const UINT16 at = static_cast<UINT16>(reg + done);
    const unsigned left = bytes - done;
    if ((at & 3) == 0 && left >= 4) {
      value |= config_read32(f, at) << (8 * done);
      done += 4;
    } else if ((at & 1) == 0 && left >= 2) {
      value |= static_cast<UINT32>(config_read16(f, at)) << (8 * done);
      done += 2;
    } else {
      value |= static_cast<UINT32>(config_read8(f, at)) << (8 * done);
      done += 1;
    }
  }
  return value;
}

bool function_present(const PciFunction& f) { return config_read16(f, pci::kDeviceId) != pci::kNoFunction; }

bool is_bridge(const PciFunction& f) {
  // Sub-class and base class in one aligned 16-bit read.
  const UINT16 class_code = config_read16(f, pci::kSubClass);
  return class_code == ((pci::kClassBridge << 8) | pci::kSubClassPciToPci);
}

UINT16 express_capability(const PciFunction& f) {
  if ((config_read8(f, pci::kStatus) & pci::kStatusCapabilitiesList) == 0) return 0;
  const bool cardbus = (config_read8(f, pci::kHeaderType) & pci::kHeaderTypeMask) == pci::kHeaderTypeCardBus;
  // CardBus bridges keep this pointer at another offset. The mask clears its two low bits.
  UINT16 pointer = config_read8(f, cardbus ? pci::kCardBusCapabilitiesPointer : pci::kCapabilitiesPointer) & 0xFC;
  // A list longer than the space can hold is a loop: stop there.
  for (unsigned step = 0; pointer != 0 && step < pci::kMaxCapabilities; ++step) {
    // Later pointers are not masked and may be odd, hence the splitting read.
    const UINT16 header = static_cast<UINT16>(config_read(f, pointer, 2));
    const UINT8 id = static_cast<UINT8>(header);
    // A match below the first capability offset lies in the standard header and counts as none.
    if (id == pci::kCapabilityIdPciExpress) return pointer >= pci::kFirstCapabilityOffset ? pointer : 0;
    if (id == pci::kCapabilityListEnd) return 0;
    // The high byte is the next offset: 0x5001 is identifier 0x01, then 0x50.
    pointer = static_cast<UINT8>(header >> 8);
  }
  return 0;
}

UINT8 express_port_type(const PciFunction& f, UINT16 cap) {
  // The type is bits 4 to 7: 0x0142 gives 4. A `cap` of 0 would read the standard header instead.
  return static_cast<UINT8>((config_read(f, static_cast<UINT16>(cap + pci::kExpressCapabilities), 2) >> 4) & 0xF);
}

}  // namespace hotplug
