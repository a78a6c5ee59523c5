#include "sim/pci/config_scan.h"

#include <cstdio>
#include <set>

#include "common/uefi/pci.h"
#include "sim/device_path_builder.h"

namespace sim::pci {
namespace {

struct Reader {
  const Hardware& hardware;
  uint8_t root_bridge;
  uint8_t u8(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset) const {
    return hardware.physical_byte(::pci::config_address(root_bridge, bus, device, function, offset));
  }
  uint16_t u16(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset) const {
    return static_cast<uint16_t>(u8(bus, device, function, offset) | (u8(bus, device, function, offset + 1) << 8));
  }
};

// The PCI Express capability's offset, 0 without one; a bounded walk.
uint16_t express_capability(const Reader& r, uint8_t bus, uint8_t device, uint8_t function) {
  if ((r.u8(bus, device, function, ::pci::kStatus) & ::pci::kStatusCapabilitiesList) == 0) return 0;
  uint8_t at = r.u8(bus, device, function, ::pci::kCapabilitiesPointer) & 0xFC;
  // Masked pointers from 0x40 to 0xFC can name 48 places, so 48 hops cover the longest list
  // without repeats and still end a list that loops. A pointer below 0x40, zero included, ends the
  // list.
  for (int hops = 0; at >= 0x40 && hops < 48; ++hops) {
    if (r.u8(bus, device, function, at) == ::pci::kCapabilityIdPciExpress) return at;
    at = r.u8(bus, device, function, at + 1) & 0xFC;
  }
  return 0;
}

void scan_bus(const Reader& r, uint8_t bus, int depth, const PathBuilder& above, std::set<unsigned>* seen,
              std::vector<ScannedBridge>* out) {
  if (!seen->insert(bus).second) return;
  for (uint8_t device = 0; device < 32; ++device) {
    for (uint8_t function = 0; function < 8; ++function) {
      if (r.u16(bus, device, function, ::pci::kDeviceId) == 0xFFFF) {
        if (function == 0) break;
        continue;
      }
      const bool bridge = r.u8(bus, device, function, ::pci::kBaseClass) == ::pci::kClassBridge &&
                          r.u8(bus, device, function, ::pci::kSubClass) == ::pci::kSubClassPciToPci;
      if (!bridge) continue;
      ScannedBridge b{r.root_bridge, bus,   device, function, r.u8(bus, device, function, ::pci::kSecondaryBus), -1,
                      false,         depth, {},     {}};
      if (const uint16_t cap = express_capability(r, bus, device, function)) {
        b.port_type = (r.u16(bus, device, function, cap + ::pci::kExpressCapabilities) >> 4) & 0xF;
        b.hot_plug = (r.u16(bus, device, function, cap + ::pci::kExpressSlotCapabilities) & (1u << 6)) != 0;
      }
      PathBuilder here = above;
      here.pci(device, function);
      b.path = here.end();
      // This node's own text for now; scan_bridges prefixes the chain above it.
      char part[24];
      std::snprintf(part, sizeof part, "/Pci(0x%X,0x%X)", device, function);
      b.path_text = part;
      out->push_back(b);
      if (b.secondary > bus) scan_bus(r, b.secondary, depth + 1, here, seen, out);
    }
  }
}

}  // namespace

uint64_t ScannedBridge::address() const {
  return (uint64_t{bus} << 24) | (uint64_t{device} << 16) | (uint64_t{function} << 8);
}

std::vector<ScannedBridge> scan_bridges(const Hardware& hardware) {
  std::vector<ScannedBridge> out;
  for (uint8_t root_bridge = 0; root_bridge < 2; ++root_bridge) {
    const Reader r{hardware, root_bridge};
    std::set<unsigned> seen;
    PathBuilder root;
    root.pci_root(root_bridge);
    const size_t first = out.size();
    scan_bus(r, 0, 0, root, &seen, &out);
    // Full texts: each bridge's parent is the nearest earlier one a level up.
    std::vector<std::string> chain;
    for (size_t i = first; i < out.size(); ++i) {
      // Cutting the chain to this depth leaves just the ancestors: at depth 1 after a depth 3
      // entry, one part remains, the parent on bus 0.
      chain.resize(static_cast<size_t>(out[i].depth));
      char prefix[24];
      std::snprintf(prefix, sizeof prefix, "PciRoot(0x%X)", root_bridge);
      std::string text = prefix;
      for (const std::string& part : chain) text += part;
      const std::string own = out[i].path_text;
      out[i].path_text = text + own;
      chain.push_back(own);
    }
  }
  return out;
}

}  // namespace sim::pci
