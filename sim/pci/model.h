// A PCI topology for the simulated platform. A test or scenario describes root
// ports, switches (an upstream port and its downstream ports), endpoints and their
// hot-plug bits; the model numbers the buses depth first, the way the PCI bus
// driver would, and lays out configuration space for every function. publish()
// maps it into the physical windows (root bridge 0 at 0xC0000000, root bridge 1 at
// 0xD0000000), together with the chipset identity at 00:1F.0 and the sideband
// registers at 0xFD000000 + (port identifier << 16). Absent functions read all ones.
//
//   sim::pci::Model m;
//   auto rp = m.root_port(0x1C, 0, {.hot_plug = true, .port_number = 1});
//   auto sw = m.add_switch(rp, {{1, true}, {2, true}, {3, false}});
//   m.endpoint(sw.downstream[0]);
//   m.publish(p.hardware);
//   uint64_t address = m.address(sw.downstream[1]);  // HpcPciAddress form
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/hardware.h"

namespace sim::pci {

// Chipset identities at 00:1F.0.
constexpr uint16_t kTwelvePortChipset = 0x5185;
constexpr uint16_t kTwentyEightPortChipset = 0x7A84;
constexpr uint16_t kUnknownChipset = 0x1234;

using Node = int;  // a function of the model, as returned by the builders

struct Location {
  uint8_t root_bridge;
  uint8_t bus;
  uint8_t device;
  uint8_t function;
};

struct PortOptions {
  bool hot_plug = false;
  uint8_t port_number = 0;  // bits 31-24 of register 0x4C; 0: the device number
  uint8_t root_bridge = 0;  // root ports only
  bool express = true;      // false: a bridge without any capability list
};

struct DownstreamPort {
  uint8_t device;
  bool hot_plug;
  uint8_t function = 0;
};

struct Switch {
  Node upstream;
  std::vector<Node> downstream;
};

enum class Kind { RootPort, Upstream, Downstream, Endpoint, Bridge, Raw };

class Model {
 public:
  // The chipset identity (Device ID at 00:1F.0); without it the kind is unknown.
  void chipset(uint16_t device_id);
  // A sideband register. With a chipset identity, unset chipset registers
  // (0x80-0x85) read 0x3210 (first group of a device) or 0x7654 (second group);
  // others read all ones.
  void sideband(uint8_t port_identifier, uint32_t value);

  // A root port on bus 0.
  Node root_port(uint8_t device, uint8_t function, PortOptions options = {});
  // Chipset root port `index` (0..23): device 28, 29 or 27 by its group of four,
  // function from the group's sideband register (see sideband()),
  // port number index + 1.
  Node chipset_root_port(unsigned index, bool hot_plug);
  // A switch below `port`: its upstream port at device 0 of the port's secondary
  // bus, its downstream ports on the switch's internal bus.
  Switch add_switch(Node port, const std::vector<DownstreamPort>& ports);
  // An endpoint (class 01:08) on the secondary bus of `port` (on bus 0 when port is -1).
  Node endpoint(Node port, uint8_t device = 0, uint8_t function = 0);
  // A function with no PCI Express capability on the secondary bus of `port`
  // (or on bus 0 when port is -1): a conventional PCI-to-PCI bridge.
  Node bridge(Node port, uint8_t device, uint8_t function = 0);

  // Numbers the buses (once; later builders renumber) and gives locations.
  Location location(Node node);
  uint64_t address(Node node);  // HpcPciAddress form: bus << 24 | device << 16 | function << 8, bit 32
  uint8_t secondary_bus(Node node);
  Kind kind(Node node) const { return nodes_.at(node).kind; }
  bool hot_plug(Node node) const { return nodes_.at(node).hot_plug; }
  // Ports on the secondary bus of `node` (children in scan order).
  std::vector<Node> children(Node node);
  std::vector<Node> roots();
  size_t size() const { return nodes_.size(); }

  // Raw edits to a function's configuration space, applied after the layout.
  void poke8(Node node, uint16_t offset, uint8_t value);
  void poke16(Node node, uint16_t offset, uint16_t value);
  void poke32(Node node, uint16_t offset, uint32_t value);

  // Configuration space of one function as laid out (4096 bytes).
  std::vector<uint8_t> config_space(Node node);
  // Maps every function, the chipset identity and the sideband registers. With
  // keep_populated, a function or register whose bytes are already populated
  // (given raw by a scenario) is left exactly as it is.
  void publish(Hardware& hardware, bool keep_populated = false);

  // "PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Pci(0x1,0x0)": the device path text of a node.
  std::string path_text(Node node);
  // Device path bytes of a node: PciRoot(root bridge) then one Pci node per level.
  std::vector<uint8_t> device_path(Node node);

 private:
  struct Info {
    Kind kind = Kind::Raw;
    Node parent = -1;  // the port whose secondary bus holds this function; -1 for bus 0
    uint8_t device = 0;
    uint8_t function = 0;
    bool hot_plug = false;
    uint8_t port_number = 0;
    uint8_t root_bridge = 0;
    bool express = true;
    // Laid out:
    uint8_t bus = 0;
    uint8_t secondary = 0;
    uint8_t subordinate = 0;
    std::map<uint16_t, uint8_t> pokes;
  };
  Node add(Kind kind, Node parent, uint8_t device, uint8_t function, bool hot_plug, uint8_t port_number,
           uint8_t root_bridge, bool express);
  void layout();
  void number(Node node, unsigned* next_bus);
  bool is_bridge(Kind kind) const { return kind != Kind::Endpoint && kind != Kind::Raw; }

  std::vector<Info> nodes_;
  bool laid_out_ = false;
  int chipset_id_ = -1;
  std::map<uint8_t, uint32_t> sideband_;
};

}  // namespace sim::pci
