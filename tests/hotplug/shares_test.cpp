// Downstream shares: hot-plug ports below a root port divide the padding handed
// out for the port above their switch.
#include "common/uefi/pci.h"
#include "tests/hotplug/fixture.h"

namespace {

using sim::pci::Node;
using sim::pci::Switch;

class Shares : public HotplugTest {
 protected:
  // Root port 00:1C.0 (chipset root port number 1) with the given budget.
  Node root_port(uint8_t buses, uint16_t memory_mb) {
    model.chipset(sim::pci::kTwelvePortChipset);
    setup.chipset_padding(1, buses, memory_mb, 0);
    return model.root_port(0x1C, 0, {.hot_plug = true, .port_number = 1});
  }
  // Hot-plug ports at devices 1, 2 and 3, and a port without the bit at device 4.
  Switch three_and_one(Node above) { return model.add_switch(above, {{1, true}, {2, true}, {3, true}, {4, false}}); }
  std::string share(Node node) { return sim::pci::describe(padding(node).summary); }
};

struct BudgetCase {
  const char* name;
  uint8_t root_buses;
  uint16_t root_memory;
  const char* ports[3];  // devices 1, 2, 3
};

class SwitchBudget : public Shares, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(SwitchBudget, IsDividedAmongTheHotPlugPorts) {
  const BudgetCase& c = GetParam();
  const Node rp = root_port(c.root_buses, c.root_memory);
  const Switch sw = three_and_one(rp);
  start();
  padding(rp);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(share(sw.downstream[i]), c.ports[i]) << "port " << i + 1;
  expect_only_driver_blocks();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchBudget,
    ::testing::Values(
        // Bus count 0 is given as a length of 0, the same as 1.
        BudgetCase{"eight_buses_last_port_takes_the_rest",
                   8,
                   100,
                   {"buses 1, mem 33 MB, pref 0 MB, io 0 KB", "buses 1, mem 33 MB, pref 0 MB, io 0 KB",
                    "buses 3, mem 33 MB, pref 0 MB, io 0 KB"}},
        BudgetCase{"five_buses_are_too_few",
                   5,
                   100,
                   {"buses 1, mem 33 MB, pref 0 MB, io 0 KB", "buses 1, mem 33 MB, pref 0 MB, io 0 KB",
                    "buses 1, mem 33 MB, pref 0 MB, io 0 KB"}},
        BudgetCase{"memory_below_the_other_bridges_is_0",
                   8,
                   0,
                   {"buses 1, mem 0 MB, pref 0 MB, io 0 KB", "buses 1, mem 0 MB, pref 0 MB, io 0 KB",
                    "buses 3, mem 0 MB, pref 0 MB, io 0 KB"}},
        BudgetCase{"exact_division",
                   12,
                   301,
                   {"buses 3, mem 100 MB, pref 0 MB, io 0 KB", "buses 3, mem 100 MB, pref 0 MB, io 0 KB",
                    "buses 3, mem 100 MB, pref 0 MB, io 0 KB"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Shares, PrefetchableAndIoAreDividedToo) {
  const Node rp = root_port(8, 100);
  setup.chipset_padding(1, 8, 100, 30);
  const Switch sw = three_and_one(rp);
  start();
  padding(rp);
  EXPECT_EQ(share(sw.downstream[0]), "buses 1, mem 33 MB, pref 0 MB, io 10 KB");
}

TEST_F(Shares, ASwitchBehindASwitchComputesTheMiddlePortThroughItsAncestors) {
  const Node rp = root_port(32, 1000);
  const Switch first = three_and_one(rp);
  const Switch second = model.add_switch(first.downstream[0], {{0, true}, {1, true}});
  start();
  padding(rp);
  // The first switch's port at device 1 was never asked about: 29 buses over three
  // ports give it 9, and 999 MB give 333.
  EXPECT_EQ(share(second.downstream[0]), "buses 3, mem 166 MB, pref 0 MB, io 0 KB");
  EXPECT_EQ(share(second.downstream[1]), "buses 4, mem 166 MB, pref 0 MB, io 0 KB");
  EXPECT_EQ(share(first.downstream[0]), "buses 9, mem 333 MB, pref 0 MB, io 0 KB");
  // Only the answers are cached, not the ancestors computed on the way.
  EXPECT_EQ(hotplug::state.cache.used, 4u);
}

TEST_F(Shares, ASurveyedBusKeepsItsCounts) {
  const Node rp = root_port(8, 100);
  const Switch sw = three_and_one(rp);
  start();
  padding(rp);
  EXPECT_EQ(share(sw.downstream[2]), "buses 3, mem 33 MB, pref 0 MB, io 0 KB");
  // The port at device 4 becomes hot-plug capable after its bus was surveyed.
  model.poke16(sw.downstream[3], 0x40 + ::pci::kExpressSlotCapabilities, ::pci::kSlotHotPlugCapable);
  model.publish(p.hardware);
  EXPECT_EQ(share(sw.downstream[3]), "buses 1, mem 33 MB, pref 0 MB, io 0 KB");
  EXPECT_EQ(share(sw.downstream[2]), "buses 3, mem 33 MB, pref 0 MB, io 0 KB");
  EXPECT_EQ(hotplug::state.survey.records[0].hot_plug_count, 3u);
  EXPECT_EQ(hotplug::state.survey.records[1].bus, 0u);
}

TEST_F(Shares, ABusWithoutBridgesIsNotRecordedAsSurveyed) {
  const Node rp = root_port(8, 100);
  const Node ep = model.endpoint(rp, 0);
  start();
  padding(rp);
  // Asked about a function its bus does not have: the bus holds no bridge yet.
  const uint8_t bus = model.location(ep).bus;
  EXPECT_EQ(sim::pci::describe(padding(root_port_path(0x1C, 0), pci_address(0, bus, 5, 0)).summary),
            "buses 1, mem 0 MB, pref 0 MB, io 0 KB");
  EXPECT_EQ(hotplug::state.survey.records[0].bus, 0u);
  // The endpoint turns out to be a hot-plug bridge: the bus is surveyed now.
  model.poke8(ep, ::pci::kSubClass, ::pci::kSubClassPciToPci);
  model.poke8(ep, ::pci::kBaseClass, ::pci::kClassBridge);
  model.poke16(ep, 0x40 + ::pci::kExpressSlotCapabilities, ::pci::kSlotHotPlugCapable);
  model.publish(p.hardware);
  EXPECT_EQ(share(ep), "buses 6, mem 100 MB, pref 0 MB, io 0 KB");
  EXPECT_EQ(hotplug::state.survey.records[0].bus, bus);
  EXPECT_EQ(hotplug::state.survey.records[0].hot_plug_count, 1u);
}

TEST_F(Shares, RootBridge1ReadsOnlyItsWindow) {
  // A processor root port: its policy reads no configuration register.
  setup.processor_padding(0, 8, 100, 0);
  const Node rp = model.root_port(1, 0, {.hot_plug = true, .root_bridge = 1});
  const Switch sw = three_and_one(rp);
  start();
  padding(rp);
  std::vector<uint64_t> outside;
  p.hardware.physical = [&](uint64_t address, unsigned, uint64_t*) {
    if (address < 0xD0000000 || address >= 0xE0000000) outside.push_back(address);
    return false;
  };
  EXPECT_EQ(share(sw.downstream[2]), "buses 3, mem 33 MB, pref 0 MB, io 0 KB");
  EXPECT_TRUE(outside.empty()) << std::hex << outside.front();
  EXPECT_EQ(hotplug::state.survey.records[0].root_bridge, 1u);
  EXPECT_EQ(hotplug::state.survey.records[0].bus, model.secondary_bus(sw.upstream));
  EXPECT_EQ(hotplug::state.cache.entries[1].key >> 32, 1u);
}

TEST_F(Shares, AKnownRootPortNotYetAskedGivesNoBudget) {
  const Node rp = root_port(8, 100);
  const Switch sw = three_and_one(rp);
  start();
  EXPECT_EQ(share(sw.downstream[2]), "buses 1, mem 0 MB, pref 0 MB, io 0 KB");
  padding(rp);
  // The first answer stands.
  EXPECT_EQ(share(sw.downstream[2]), "buses 1, mem 0 MB, pref 0 MB, io 0 KB");
}

TEST_F(Shares, ADevice7RootPortNotYetAskedGivesNoBudget) {
  const Node rp = model.root_port(7, 0, {.hot_plug = true});
  const Switch sw = three_and_one(rp);
  start();
  EXPECT_EQ(share(sw.downstream[0]), "buses 1, mem 0 MB, pref 0 MB, io 0 KB");
}

TEST_F(Shares, NoBridgeLeadingToTheBusGivesNoBudgetAfterOnePass) {
  start();
  const uint64_t before = p.hardware.physical_reads;
  const Answer a = padding(sim::PathBuilder().pci_root(0).pci(0x1C, 0).pci(0, 0).end(), pci_address(0, 9, 0, 0));
  EXPECT_EQ(sim::pci::describe(a.summary), "buses 1, mem 0 MB, pref 0 MB, io 0 KB");
  // One Device ID read per device of every bus, and the prefetchable setting.
  EXPECT_LE(p.hardware.physical_reads - before, 256u * 32u + 8u);
}

TEST_F(Shares, ABusWithoutHotPlugBridgesDividesNothing) {
  const Node rp = root_port(8, 100);
  const Switch sw = model.add_switch(rp, {{1, false}, {2, false}});
  const Switch below = model.add_switch(sw.downstream[0], {{0, true}});
  start();
  padding(rp);
  EXPECT_EQ(share(sw.downstream[1]), "buses 1, mem 0 MB, pref 0 MB, io 0 KB");
  // Through the ancestor chain as well.
  EXPECT_EQ(share(below.downstream[0]), "buses 1, mem 0 MB, pref 0 MB, io 0 KB");
}

TEST_F(Shares, BridgesWithoutPciExpressCountAsOtherBridges) {
  const Node rp = root_port(8, 100);
  const Switch sw = model.add_switch(rp, {{1, true}, {2, true}});
  model.bridge(sw.upstream, 3);
  start();
  padding(rp);
  EXPECT_EQ(share(sw.downstream[0]), "buses 2, mem 49 MB, pref 0 MB, io 0 KB");
  EXPECT_EQ(share(sw.downstream[1]), "buses 3, mem 49 MB, pref 0 MB, io 0 KB");
}

TEST_F(Shares, ACapabilityLoopEndsTheWalk) {
  const Node rp = root_port(8, 100);
  const Switch sw = model.add_switch(rp, {{1, true}, {2, true}, {3, true}});
  // Device 3's only capability is not PCI Express and points at itself.
  model.poke16(sw.downstream[2], 0x40, 0x4001);
  start();
  padding(rp);
  // Device 3 counts as a bridge without the hot-plug bit.
  EXPECT_EQ(share(sw.downstream[0]), "buses 2, mem 49 MB, pref 0 MB, io 0 KB");
  EXPECT_EQ(share(sw.downstream[1]), "buses 3, mem 49 MB, pref 0 MB, io 0 KB");
}

struct PointerCase {
  const char* name;
  uint8_t header_type;
  uint8_t at_0x14;
  uint8_t at_0x34;
  bool found;  // the port's PCI Express capability, with its hot-plug bit, is found
};

class CapabilityPointer : public Shares, public ::testing::WithParamInterface<PointerCase> {};

// The capabilities pointer sits at 0x14 in a CardBus header (header type bits
// 0-6 equal to 2), at 0x34 otherwise; its two low bits are not part of it.
TEST_P(CapabilityPointer, DependsOnTheHeaderType) {
  const PointerCase& c = GetParam();
  const Node rp = root_port(8, 100);
  const Switch sw = model.add_switch(rp, {{1, true}, {2, true}});
  model.poke8(sw.downstream[1], ::pci::kHeaderType, c.header_type);
  model.poke8(sw.downstream[1], ::pci::kCardBusCapabilitiesPointer, c.at_0x14);
  model.poke8(sw.downstream[1], ::pci::kCapabilitiesPointer, c.at_0x34);
  start();
  padding(rp);
  // Two hot-plug ports share 6 buses and 100 MB; with one, the other bridge costs 1 of each.
  EXPECT_EQ(share(sw.downstream[0]),
            c.found ? "buses 3, mem 50 MB, pref 0 MB, io 0 KB" : "buses 5, mem 99 MB, pref 0 MB, io 0 KB");
}

INSTANTIATE_TEST_SUITE_P(Cases, CapabilityPointer,
                         ::testing::Values(PointerCase{"bridge_header_at_34", 0x01, 0x00, 0x40, true},
                                           PointerCase{"bridge_header_ignores_14", 0x01, 0x40, 0x00, false},
                                           PointerCase{"low_bits_cleared", 0x01, 0x00, 0x43, true},
                                           PointerCase{"cardbus_header_at_14", 0x02, 0x40, 0x00, true},
                                           PointerCase{"cardbus_header_ignores_34", 0x02, 0x00, 0x40, false},
                                           PointerCase{"multi_function_cardbus_header", 0x82, 0x40, 0x00, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Shares, AnUpstreamPortLeadingToItsOwnBusIsCutOff) {
  const Node rp = root_port(8, 100);
  const Switch sw = three_and_one(rp);
  start();
  padding(rp);
  // The upstream port now claims its own bus as secondary: a loop.
  model.poke8(sw.upstream, ::pci::kSecondaryBus, model.location(sw.upstream).bus);
  model.publish(p.hardware);
  const Answer a = padding(sim::PathBuilder().pci_root(0).pci(0x1C, 0).pci(0, 0).end(),
                           pci_address(0, model.location(sw.upstream).bus, 0, 0));
  EXPECT_EQ(a.status, EFI_SUCCESS);
}

TEST_F(Shares, AFullSurveyTableStillGivesTheShares) {
  const Node rp = root_port(8, 100);
  const Switch sw = three_and_one(rp);
  start();
  for (unsigned i = 0; i < hotplug::kSurveyRecords; ++i)
    hotplug::state.survey.records[i] = {1, static_cast<uint8_t>(1 + i % 255), 0, 0, 0};
  const hotplug::SurveyRecord last = hotplug::state.survey.records[hotplug::kSurveyRecords - 1];
  padding(rp);
  EXPECT_EQ(share(sw.downstream[0]), "buses 1, mem 33 MB, pref 0 MB, io 0 KB");
  EXPECT_EQ(share(sw.downstream[2]), "buses 3, mem 33 MB, pref 0 MB, io 0 KB");
  EXPECT_EQ(hotplug::state.survey.records[hotplug::kSurveyRecords - 1].bus, last.bus);
}

}  // namespace
