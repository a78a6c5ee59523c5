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
  ASSERT_TRUE(road.build(
      {"root 1C.4 hotplug port=5", "  switch 1.0+ 1.3+ 2.0", "    @1.3 endpoint 0.2", "endpoint 1F.3", "bridge 3.1"}))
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
    {"selector_without_port",
     {"root 1C.0 port=1", "  switch 1+", "    @1.1 endpoint"},
     "topology line 3: the switch has no downstream port 1.1"},
    {"bad_endpoint_location", {"endpoint x"}, "topology line 1: bad location x"},
    {"word_after_location", {"endpoint 1.0 extra"}, "topology line 1: unknown word extra"},
    // Every number is checked against its field's range, with its unit.
    {"buses_past_255",
     {"root 1C.0 hotplug listed port=1 buses=300"},
     "topology line 1: buses= takes a whole number from 0 to 255 (bus numbers), not \"300\""},
    {"negative_memory",
     {"root 1C.0 hotplug listed port=1 mem=-5"},
     "topology line 1: mem= takes a whole number from 0 to 65535 (megabytes), not \"-5\""},
    {"memory_with_unit",
     {"root 1C.0 hotplug listed port=1 mem=1GB"},
     "topology line 1: mem= takes a whole number from 0 to 65535 (megabytes), not \"1GB\""},
    {"memory_not_a_number",
     {"chipset 12", "root 1C.0 hotplug listed port=1 mem=abc"},
     "topology line 2: mem= takes a whole number from 0 to 65535 (megabytes), not \"abc\""},
    {"memory_past_16_bits",
     {"root 1C.0 hotplug listed port=1 mem=0x10000"},
     "topology line 1: mem= takes a whole number from 0 to 65535 (megabytes), not \"0x10000\""},
    {"io_past_255",
     {"root 1C.0 hotplug listed port=1 io=256"},
     "topology line 1: io= takes a whole number from 0 to 255 (kilobytes), not \"256\""},
    {"empty_number",
     {"root 1C.0 hotplug listed port=1 buses="},
     "topology line 1: buses= takes a whole number from 0 to 255 (bus numbers), not \"\""},
    {"port_past_28",
     {"root 1C.0 hotplug listed port=99"},
     "topology line 1: port= takes a whole number from 1 to 28 (the chipset root port number), not \"99\""},
    {"listed_port_past_24",
     {"root 1C.0 listed port=25"},
     "topology line 1: listed needs port= from 1 to 24 (the chipset has 24 hot-plug switches), not 25"},
    {"port_on_a_processor_port",
     {"root 01.0 hotplug port=3"},
     "topology line 1: port= is the number of a chipset root port (devices 1B, 1C, 1D), not of device 01"},
    {"bridge_past_1",
     {"root 1C.0 hotplug listed port=1 bridge=3"},
     "topology line 1: bridge= takes a whole number from 0 to 1 (the root bridge), not \"3\""},
    {"tab_indentation",
     {"root 1C.0 port=1", "\tswitch 1+"},
     "topology line 2: indented with a tab (two spaces a level)"},
    {"chipset_kind", {"chipset 99"}, "topology line 1: chipset takes one word: 12, 28 or unknown, not \"99\""},
    {"chipset_without_kind", {"chipset"}, "topology line 1: chipset takes one word: 12, 28 or unknown"},
    {"chipset_extra_word",
     {"chipset 12 fast"},
     "topology line 1: chipset takes one word: 12, 28 or unknown, not \"12\" and nothing after it"},
    {"root_location_junk",
     {"root 1C.0x"},
     "topology line 1: root takes its location D.F first (device 0-1F, function 0-7, hexadecimal), not \"1C.0x\""},
    {"root_unknown_word",
     {"root 1C.0 port=1 hotplug fast"},
     "topology line 1: unknown word \"fast\" (root takes hotplug, listed, port=, bridge=, buses=, mem=, io=)"},
    // Padding words where nothing would read them.
    {"padding_on_a_port_that_is_no_controller",
     {"root 1C.0 port=1 buses=4"},
     "topology line 1: buses=, mem= and io= are asked only of a hot-plug controller: add hotplug or listed"},
    {"padding_without_setup_fields",
     {"root 02.0 hotplug mem=10"},
     "topology line 1: buses=, mem= and io= have setup fields only for chipset root ports (devices 1B, 1C, 1D) and "
     "processor root ports (devices 1 and 6, functions 0 to 3)"},
    {"padding_on_processor_function_4",
     {"root 01.4 hotplug mem=10"},
     "topology line 1: buses=, mem= and io= have setup fields only for chipset root ports (devices 1B, 1C, 1D) and "
     "processor root ports (devices 1 and 6, functions 0 to 3)"},
};

class BadTopologies : public ::testing::TestWithParam<BadTopology> {};

TEST_P(BadTopologies, AreRefusedWithTheLineAndReason) {
  Published road;
  EXPECT_FALSE(road.build(GetParam().lines));
  EXPECT_EQ(road.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadTopologies, ::testing::ValuesIn(kBadTopologies),
                         [](const auto& info) { return std::string(info.param.name); });

// The edges of each range are taken, in decimal and in hexadecimal; a topology
// read from a file names the file and the line.
TEST(PciModel, TopologyNumbersTakeTheirWholeRange) {
  for (const std::vector<std::string>& lines : std::vector<std::vector<std::string>>{
           {"chipset 28", "root 1C.0 hotplug listed port=1 buses=255 mem=65535 io=255"},
           {"chipset unknown", "root 1D.0 hotplug listed port=24 buses=0 mem=0x0 io=0"},
           {"root 1B.0 hotplug port=28 mem=0xFFFF bridge=1"},
           {"root 06.0 listed buses=0x10 mem=64"},
           {"root 01.3 hotplug io=4"},
           // A line of other blanks than spaces is blank, as an empty one.
           {"\t", "\v \t", "  \t ", "chipset 12"}}) {
    Published road;
    EXPECT_TRUE(road.build(lines)) << lines.back() << ": " << road.error;
  }
  sim::pci::Model m;
  sim::ports::Setup setup;
  sim::ports::Tables tables;
  std::string error;
  EXPECT_FALSE(sim::pci::build_topology({"# a comment", "root 1C.0 hotplug listed port=1 io=300"}, m, setup, tables,
                                        &error, "my.topology"));
  EXPECT_EQ(error, "my.topology:2: io= takes a whole number from 0 to 255 (kilobytes), not \"300\"");
}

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
