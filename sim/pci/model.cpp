#include "sim/pci/model.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <tuple>

#include "common/uefi/pci.h"
#include "sim/bytes.h"
#include "sim/device_path_builder.h"

namespace sim::pci {
namespace {

constexpr uint16_t kVendor = 0x8086;
// The first offset after the 64-byte standard header, so the capability overlaps none of the
// header fields.
constexpr uint8_t kExpressCapability = 0x40;
constexpr uint64_t kSidebandBase = 0xFD000000;

uint8_t port_type_of(Kind kind) {
  switch (kind) {
    case Kind::RootPort: return ::pci::kPortTypeRootPort;
    case Kind::Upstream: return ::pci::kPortTypeUpstream;
    case Kind::Downstream: return ::pci::kPortTypeDownstream;
    default: return ::pci::kPortTypeEndpoint;
  }
}

uint16_t device_id_of(Kind kind) {
  switch (kind) {
    case Kind::RootPort: return 0x7A38;
    case Kind::Upstream: return 0x8724;
    case Kind::Downstream: return 0x8725;
    case Kind::Bridge: return 0x1131;
    default: return 0x0A54;
  }
}

// The first group of a device answers at functions 0-3, the second at 4-7.
uint32_t default_sideband(uint8_t port_id) { return (port_id & 1) != 0 ? 0x7654 : 0x3210; }

}  // namespace

void Model::chipset(uint16_t device_id) { chipset_id_ = device_id; }
void Model::sideband(uint8_t port_identifier, uint32_t value) { sideband_[port_identifier] = value; }

// Every builder ends here. The returned handle is the index in nodes_, and as nodes are never
// removed or reordered, it stays valid while bus numbers change.
Node Model::add(Kind kind, Node parent, uint8_t device, uint8_t function, bool hot_plug, uint8_t port_number,
                uint8_t root_bridge, bool express) {
  Info info;
  info.kind = kind;
  info.parent = parent;
  info.device = device;
  info.function = function;
  info.hot_plug = hot_plug;
  info.port_number = port_number;
  info.root_bridge = root_bridge;
  info.express = express;
  nodes_.push_back(std::move(info));
  laid_out_ = false;
  return static_cast<Node>(nodes_.size() - 1);
}

Node Model::root_port(uint8_t device, uint8_t function, PortOptions o) {
  return add(Kind::RootPort, -1, device, function, o.hot_plug, o.port_number, o.root_bridge, o.express);
}

Node Model::chipset_root_port(unsigned index, bool hot_plug) {
  static constexpr uint8_t kDevices[6] = {28, 28, 29, 29, 27, 27};
  const unsigned group = index / 4;
  if (group >= 6) throw std::out_of_range("chipset root port index");
  const uint8_t port_id = static_cast<uint8_t>(0x80 + group);
  const uint32_t fields = sideband_.count(port_id) ? sideband_[port_id] : default_sideband(port_id);
  const uint8_t function = static_cast<uint8_t>((fields >> (4 * (index % 4))) & 7);
  if (!sideband_.count(port_id)) sideband_[port_id] = fields;
  return root_port(kDevices[group], function, {.hot_plug = hot_plug, .port_number = static_cast<uint8_t>(index + 1)});
}

Switch Model::add_switch(Node port, const std::vector<DownstreamPort>& ports) {
  const uint8_t root_bridge = nodes_.at(port).root_bridge;
  Switch s;
  s.upstream = add(Kind::Upstream, port, 0, 0, false, 0, root_bridge, true);
  for (const DownstreamPort& d : ports) {
    s.downstream.push_back(add(Kind::Downstream, s.upstream, d.device, d.function, d.hot_plug, 0, root_bridge, true));
  }
  return s;
}

Node Model::endpoint(Node port, uint8_t device, uint8_t function) {
  const uint8_t root_bridge = port < 0 ? 0 : nodes_.at(port).root_bridge;
  return add(Kind::Endpoint, port, device, function, false, 0, root_bridge, true);
}

Node Model::bridge(Node port, uint8_t device, uint8_t function) {
  const uint8_t root_bridge = port < 0 ? 0 : nodes_.at(port).root_bridge;
  return add(Kind::Bridge, port, device, function, false, 0, root_bridge, false);
}

// With -1 this returns the roots of both root bridges, which is why the root bridge leads the sort
// key and layout filters on it. Sorting makes numbering follow device and function, whatever the
// order of the builder calls.
std::vector<Node> Model::children(Node node) {
  std::vector<Node> out;
  for (size_t i = 0; i < nodes_.size(); ++i)
    if (nodes_[i].parent == node) out.push_back(static_cast<Node>(i));
  std::sort(out.begin(), out.end(), [&](Node a, Node b) {
    const Info& x = nodes_[a];
    const Info& y = nodes_[b];
    return std::tie(x.root_bridge, x.device, x.function) < std::tie(y.root_bridge, y.device, y.function);
  });
  return out;
}

std::vector<Node> Model::roots() { return children(-1); }

// Gives a bridge the next free bus, then numbers everything below it before returning to its
// siblings. A root port over a switch with two downstream ports gets secondary 1, the upstream
// port 2, the downstream ports 3 and 4; the root and upstream ports end with subordinate 4. The
// reference n stays valid because the recursion adds no nodes.
void Model::number(Node node, unsigned* next_bus) {
  Info& n = nodes_[node];
  if (!is_bridge(n.kind)) return;
  if (*next_bus > 255) throw std::out_of_range("more than 255 buses below a root bridge");
  n.secondary = static_cast<uint8_t>((*next_bus)++);
  for (Node child : children(node)) {
    nodes_[child].bus = n.secondary;
    number(child, next_bus);
  }
  // Known only after the children are numbered: the last bus handed out. A bridge with no bridges
  // below has subordinate equal to secondary.
  n.subordinate = static_cast<uint8_t>(*next_bus - 1);
}

void Model::layout() {
  if (laid_out_) return;
  for (uint8_t root_bridge = 0; root_bridge < 2; ++root_bridge) {
    // Each root bridge has its own bus space, so numbering restarts; bus 0 is kept for the roots
    // themselves.
    unsigned next_bus = 1;
    for (Node root : roots()) {
      if (nodes_[root].root_bridge != root_bridge) continue;
      nodes_[root].bus = 0;
      number(root, &next_bus);
    }
  }
  laid_out_ = true;
}

Location Model::location(Node node) {
  layout();
  const Info& n = nodes_.at(node);
  return {n.root_bridge, n.bus, n.device, n.function};
}

// Root bridge 1, bus 2, device 1, function 0 gives 0x102010000.
uint64_t Model::address(Node node) {
  const Location l = location(node);
  return (uint64_t{l.root_bridge} << 32) | (uint64_t{l.bus} << 24) | (uint64_t{l.device} << 16) |
         (uint64_t{l.function} << 8);
}

uint8_t Model::secondary_bus(Node node) {
  layout();
  return nodes_.at(node).secondary;
}

// Bytes are keyed by offset, so the last poke to a byte wins. The wider forms split into bytes,
// low byte first, as configuration space is little-endian.
void Model::poke8(Node node, uint16_t offset, uint8_t value) { nodes_.at(node).pokes[offset] = value; }
void Model::poke16(Node node, uint16_t offset, uint16_t value) {
  poke8(node, offset, static_cast<uint8_t>(value));
  poke8(node, offset + 1, static_cast<uint8_t>(value >> 8));
}
void Model::poke32(Node node, uint16_t offset, uint32_t value) {
  poke16(node, offset, static_cast<uint16_t>(value));
  poke16(node, offset + 2, static_cast<uint16_t>(value >> 16));
}

std::vector<uint8_t> Model::config_space(Node node) {
  layout();
  const Info& n = nodes_.at(node);
  std::vector<uint8_t> c(::pci::kFunctionConfigSize, 0);
  put16(c, ::pci::kVendorId, kVendor);
  put16(c, ::pci::kDeviceId, device_id_of(n.kind));
  const bool bridge = is_bridge(n.kind);
  c[::pci::kBaseClass] = bridge ? ::pci::kClassBridge : 0x01;
  c[::pci::kSubClass] = bridge ? ::pci::kSubClassPciToPci : 0x08;
  // Other functions of the same device make function 0 multi-function.
  bool multi = false;
  for (const Info& other : nodes_)
    multi |= &other != &n && other.parent == n.parent && other.root_bridge == n.root_bridge && other.device == n.device;
  c[::pci::kHeaderType] = static_cast<uint8_t>((bridge ? ::pci::kHeaderTypeBridge : ::pci::kHeaderTypeDevice) |
                                               (multi ? ::pci::kHeaderTypeMultiFunction : 0));
  if (bridge) {
    c[::pci::kPrimaryBus] = n.bus;
    c[::pci::kSecondaryBus] = n.secondary;
    c[::pci::kSubordinateBus] = n.subordinate;
  }
  if (n.express) {
    c[::pci::kStatus] = ::pci::kStatusCapabilitiesList;
    c[::pci::kCapabilitiesPointer] = kExpressCapability;
    c[kExpressCapability] = ::pci::kCapabilityIdPciExpress;
    c[kExpressCapability + 1] = 0;  // last capability
    const bool slot = n.kind == Kind::RootPort || n.kind == Kind::Downstream;
    put16(c, kExpressCapability + ::pci::kExpressCapabilities,
          static_cast<uint16_t>(0x2 | (port_type_of(n.kind) << 4) | (slot ? ::pci::kExpressSlotImplemented : 0)));
    const uint8_t port_number = n.port_number != 0 ? n.port_number : n.device;
    put32(c, kExpressCapability + ::pci::kExpressLinkCapabilities, (uint32_t{port_number} << 24) | 0x00000443);
    if (slot) {
      // Slot number in bits 31-19; hot-plug surprise (bit 5) and capable (bit 6).
      const uint32_t hot_plug = n.hot_plug ? (1u << 6) | (1u << 5) : 0;
      put32(c, kExpressCapability + ::pci::kExpressSlotCapabilities, (uint32_t{n.device} << 19) | hot_plug);
    }
  }
  for (const auto& [offset, value] : n.pokes) c.at(offset) = value;
  return c;
}

void Model::publish(Hardware& hardware, bool keep_populated) {
  layout();
  auto put = [&](uint64_t address, std::vector<uint8_t> bytes) {
    if (keep_populated && hardware.populated(address, bytes.size())) return;
    hardware.map_physical(address, std::move(bytes));
  };
  for (size_t i = 0; i < nodes_.size(); ++i) {
    const Info& n = nodes_[i];
    put(::pci::config_address(n.root_bridge, n.bus, n.device, n.function, 0), config_space(static_cast<Node>(i)));
  }
  if (chipset_id_ >= 0) {
    std::vector<uint8_t> lpc(::pci::kFunctionConfigSize, 0);
    put16(lpc, ::pci::kVendorId, kVendor);
    put16(lpc, ::pci::kDeviceId, static_cast<uint16_t>(chipset_id_));
    lpc[::pci::kBaseClass] = 0x06;  // ISA bridge: a bridge, but not PCI-to-PCI
    lpc[::pci::kSubClass] = 0x01;
    lpc[::pci::kHeaderType] = ::pci::kHeaderTypeMultiFunction;
    put(::pci::config_address(0, 0, 31, 0, 0), std::move(lpc));
  }
  // A chipset answers every root port at the function of its place in the group
  // unless a test says otherwise.
  std::map<uint8_t, uint32_t> registers = sideband_;
  if (chipset_id_ >= 0)
    for (uint8_t port = 0x80; port <= 0x85; ++port) registers.emplace(port, default_sideband(port));
  for (const auto& [port, value] : registers) {
    std::vector<uint8_t> reg(4);
    put32(reg, 0, value);
    put(kSidebandBase + (uint64_t{port} << 16), std::move(reg));
  }
}

std::string Model::path_text(Node node) {
  layout();
  std::vector<Node> chain;
  // Walks from the node up to its root, inserting at the front so that the chain reads from the
  // root down.
  for (Node n = node; n >= 0; n = nodes_.at(n).parent) chain.insert(chain.begin(), n);
  char part[32];
  std::snprintf(part, sizeof part, "PciRoot(0x%X)", nodes_.at(node).root_bridge);
  std::string text = part;
  for (Node n : chain) {
    std::snprintf(part, sizeof part, "/Pci(0x%X,0x%X)", nodes_[n].device, nodes_[n].function);
    text += part;
  }
  return text;
}

std::vector<uint8_t> Model::device_path(Node node) {
  layout();
  std::vector<Node> chain;
  for (Node n = node; n >= 0; n = nodes_.at(n).parent) chain.insert(chain.begin(), n);
  PathBuilder path;
  path.pci_root(nodes_.at(node).root_bridge);
  for (Node n : chain) path.pci(nodes_[n].device, nodes_[n].function);
  return path.end();
}

}  // namespace sim::pci
