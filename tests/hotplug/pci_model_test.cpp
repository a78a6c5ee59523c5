// The PCI model lays out configuration space the way the hardware would: buses
// numbered depth first, bridge bus registers, the PCI Express capability with its
// port type and hot-plug bit, the chipset identity and the sideband registers.
#include <gtest/gtest.h>

#include "common/uefi/pci.h"
#include "sim/pci/model.h"
#include "sim/pci/topology_text.h"
#include "sim/platform.h"

namespace {

uint64_t read(sim::Hardware& h, uint8_t root_bridge, uint8_t bus, uint8_t device, uint8_t function, uint16_t reg,
              unsigned width) {
  return h.read_physical(::pci::config_address(root_bridge, bus, device, function, reg), width);
}

// A platform with a topology's model published into it.
struct Published {
  sim::Platform p;
  sim::pci::Model m;
  sim::ports::Setup setup;
  sim::ports::Tables tables;
  std::string error;
  bool build(const std::vector<std::string>& lines) {
    if (!sim::pci::build_topology(lines, m, setup, tables, &error)) return false;
    m.publish(p.hardware);
    return true;
  }
};

TEST(PciModel, LaysOutTheDefaultRoad) {
  Published road;
  ASSERT_TRUE(road.build(sim::pci::default_road())) << road.error;
  sim::Hardware& h = road.p.hardware;
  // 00:01.0 comes first in scan order and takes bus 1; 00:1C.0 holds buses 2-10.
  EXPECT_EQ(read(h, 0, 0, 1, 0, ::pci::kSecondaryBus, 1), 1u);
  EXPECT_EQ(read(h, 0, 0, 0x1C, 0, ::pci::kSecondaryBus, 1), 2u);
  EXPECT_EQ(read(h, 0, 0, 0x1C, 0, ::pci::kSubordinateBus, 1), 10u);
  EXPECT_EQ(read(h, 0, 0, 0x1D, 0, ::pci::kSecondaryBus, 1), 11u);
  // The upstream port of the first switch, its internal bus and a downstream port.
  EXPECT_EQ(read(h, 0, 2, 0, 0, ::pci::kSubClass, 2), 0x0604u);
  EXPECT_EQ((read(h, 0, 2, 0, 0, 0x40 + ::pci::kExpressCapabilities, 2) >> 4) & 0xF, 5u);
  EXPECT_EQ(read(h, 0, 2, 0, 0, ::pci::kSecondaryBus, 1), 3u);
  EXPECT_EQ((read(h, 0, 3, 3, 0, 0x40 + ::pci::kExpressCapabilities, 2) >> 4) & 0xF, 6u);
  EXPECT_NE(read(h, 0, 3, 3, 0, 0x40 + ::pci::kExpressSlotCapabilities, 2) & ::pci::kSlotHotPlugCapable, 0u);
  EXPECT_EQ(read(h, 0, 3, 4, 0, 0x40 + ::pci::kExpressSlotCapabilities, 2) & ::pci::kSlotHotPlugCapable, 0u);
  // Root port number in register 0x4C; the chipset identity; absent functions.
  EXPECT_EQ(read(h, 0, 0, 0x1D, 0, ::pci::kRootPortNumberRegister, 4) >> 24, 9u);
  EXPECT_EQ(read(h, 0, 0, 31, 0, ::pci::kDeviceId, 2) & 0xFFE0, 0x5180u);
  EXPECT_EQ(read(h, 0, 0, 0x1C, 1, ::pci::kDeviceId, 2), 0xFFFFu);
  EXPECT_EQ(read(h, 1, 0, 0x1C, 0, ::pci::kDeviceId, 2), 0xFFFFu);
  // Sideband registers: first and second group of a device.
  EXPECT_EQ(h.read_physical(0xFD800000, 4), 0x3210u);
  EXPECT_EQ(h.read_physical(0xFD810000, 4), 0x7654u);
}

TEST(PciModel, RootBridge1AndMultiFunctionDevices) {
  sim::Platform p;
  sim::pci::Model m;
  const sim::pci::Node a = m.root_port(1, 0, {.root_bridge = 1});
  m.root_port(1, 1, {.hot_plug = true, .root_bridge = 1});
  m.endpoint(a);
  m.publish(p.hardware);
  EXPECT_EQ(read(p.hardware, 1, 0, 1, 0, ::pci::kHeaderType, 1), 0x81u);
  EXPECT_EQ(read(p.hardware, 1, 0, 1, 0, ::pci::kSecondaryBus, 1), 1u);
  EXPECT_EQ(read(p.hardware, 1, 1, 0, 0, ::pci::kBaseClass, 1), 0x01u);
  EXPECT_EQ(read(p.hardware, 0, 0, 1, 0, ::pci::kDeviceId, 2), 0xFFFFu);
  EXPECT_EQ(m.address(a), 0x100010000ull);
  EXPECT_EQ(m.path_text(a), "PciRoot(0x1)/Pci(0x1,0x0)");
}

// Downstream ports, endpoints and bridges at any device and function, at any level.
TEST(PciModel, TopologyTextPlacesFunctionsAtAnyDeviceAndFunction) {
  Published road;
  ASSERT_TRUE(road.build({"root 1C.4 hotplug port=5", "  switch 1.0+ 1.3+ 2.0", "    @1.3 endpoint 0.2",
                          "endpoint 1F.3", "bridge 3.1"}))
      << road.error;
  sim::Hardware& h = road.p.hardware;
  // 00:03.1 comes first and takes bus 1; 00:1C.4 -> bus 2 (upstream port) -> bus 3:
  // ports 03:01.0, 03:01.3 (one multi-function device) and 03:02.0.
  EXPECT_EQ(read(h, 0, 0, 3, 1, ::pci::kSecondaryBus, 1), 1u);
  EXPECT_EQ(read(h, 0, 3, 1, 3, ::pci::kSecondaryBus, 1), 5u);
  EXPECT_EQ(read(h, 0, 3, 1, 0, ::pci::kHeaderType, 1), 0x81u);
  EXPECT_NE(read(h, 0, 3, 1, 3, 0x40 + ::pci::kExpressSlotCapabilities, 2) & ::pci::kSlotHotPlugCapable, 0u);
  EXPECT_EQ(read(h, 0, 5, 0, 2, ::pci::kBaseClass, 1), 0x01u);  // the endpoint below 03:01.3
  EXPECT_EQ(read(h, 0, 0, 0x1F, 3, ::pci::kBaseClass, 1), 0x01u);
  EXPECT_EQ(read(h, 0, 0, 3, 1, ::pci::kSubClass, 1), 0x04u);
}

struct BadTopology {
  const char* name;
  std::vector<std::string> lines;
  const char* error;
};
void PrintTo(const BadTopology& c, std::ostream* os) { *os << c.name; }

const BadTopology kBadTopologies[] = {
    {"device_past_31", {"root 1C.0 port=1", "  switch 20+"}, "topology line 2: bad downstream port 20+"},
    {"function_past_7", {"root 1C.0 port=1", "  switch 1.8"}, "topology line 2: bad downstream port 1.8"},
    {"port_twice", {"root 1C.0 port=1", "  switch 1+ 1.0"}, "topology line 2: downstream port 1.0 given twice"},
    {"selector_without_port", {"root 1C.0 port=1", "  switch 1+", "    @1.1 endpoint"},
     "topology line 3: the switch has no downstream port 1.1"},
    {"bad_endpoint_location", {"endpoint x"}, "topology line 1: bad location x"},
    {"word_after_location", {"endpoint 1.0 extra"}, "topology line 1: unknown word extra"},
};

class BadTopologies : public ::testing::TestWithParam<BadTopology> {};

TEST_P(BadTopologies, AreRefusedWithTheLineAndReason) {
  Published road;
  EXPECT_FALSE(road.build(GetParam().lines));
  EXPECT_EQ(road.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadTopologies, ::testing::ValuesIn(kBadTopologies),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes populated before the model is published stay exactly as they are.
TEST(PciModel, PublishingKeepsPopulatedFunctionsAndRegisters) {
  sim::Platform p;
  sim::pci::Model m;
  m.chipset(sim::pci::kTwelvePortChipset);
  m.root_port(0x1C, 0, {.hot_plug = true, .port_number = 1});
  m.root_port(0x1D, 0, {.port_number = 9});
  p.hardware.map_physical(::pci::config_address(0, 0, 0x1C, 0, 0), {0x86, 0x80});
  p.hardware.map_physical(0xFD800000, {0x03, 0, 0, 0});
  m.publish(p.hardware, true);
  EXPECT_EQ(read(p.hardware, 0, 0, 0x1C, 0, 0, 4), 0xFFFF8086u);  // as given, the rest unpopulated
  EXPECT_EQ(read(p.hardware, 0, 0, 0x1D, 0, ::pci::kSecondaryBus, 1), 2u);
  EXPECT_EQ(p.hardware.read_physical(0xFD800000, 4), 3u);
  EXPECT_EQ(p.hardware.read_physical(0xFD810000, 4), 0x7654u);
}

}  // namespace
