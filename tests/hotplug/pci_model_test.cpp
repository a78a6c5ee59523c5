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

TEST(PciModel, LaysOutTheDefaultRoad) {
  sim::Platform p;
  sim::pci::Model m;
  sim::ports::Setup setup;
  sim::ports::Tables tables;
  std::string error;
  ASSERT_TRUE(sim::pci::build_topology(sim::pci::default_road(), m, setup, tables, &error)) << error;
  m.publish(p.hardware);
  sim::Hardware& h = p.hardware;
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

}  // namespace
