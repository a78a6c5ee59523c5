// The road of the hot-plug controllers: a PCI bus driver stand-in lists and
// initialises the root hot-plug controllers, then asks for the padding of every
// root port and every hot-plug downstream port, parents first.
#include "sim/pci/bus_driver.h"
#include "sim/pci/topology_text.h"
#include "tests/hotplug/fixture.h"

namespace {

// Plays the bus driver's part against the started driver and compares what comes back. One test
// builds the default topology, starts the driver and lets enumerate() collect the root controller
// list and the padding answers; the checks then go over the list, the answers, their text form and
// the printed tree. The topology must be built before start(), because the root list is made at
// driver entry. The other test gives the parser input it must refuse and starts no driver.
class Road : public HotplugTest {};

TEST_F(Road, EveryControllerOfTheDefaultRoadGetsItsShare) {
  std::string error;
  ASSERT_TRUE(sim::pci::build_topology(sim::pci::default_road(), model, setup, tables, &error)) << error;
  ASSERT_NE(start(), nullptr);
  const sim::pci::Enumeration e = sim::pci::enumerate(protocol, model);
  ASSERT_EQ(e.list_status, EFI_SUCCESS);
  ASSERT_EQ(e.root_hpcs.size(), 2u);
  EXPECT_EQ(e.root_hpcs[0].path, "PciRoot(0x0)/Pci(0x1C,0x0)");
  EXPECT_EQ(e.root_hpcs[1].path, "PciRoot(0x0)/Pci(0x1,0x0)");
  for (const sim::pci::RootHpc& r : e.root_hpcs) {
    EXPECT_TRUE(r.same_paths);
    EXPECT_GE(r.node, 0) << r.path;
    EXPECT_EQ(r.init_status, EFI_SUCCESS);
    EXPECT_EQ(r.init_state, EFI_HPC_STATE_INITIALIZED);
  }
  std::vector<std::pair<std::string, std::string>> got;
  for (const sim::pci::PaddingAnswer& a : e.answers) {
    EXPECT_EQ(a.status, EFI_SUCCESS) << a.path;
    EXPECT_EQ(a.state, EFI_HPC_STATE_INITIALIZED | EFI_HPC_STATE_ENABLED);
    EXPECT_EQ(a.attributes, 0u);
    EXPECT_TRUE(a.decoded.ok) << a.decoded.error;
    EXPECT_EQ(a.decoded.size, 186u);
    got.emplace_back(a.path, sim::pci::describe(a.summary));
  }
  // 32 buses less 2 reserved and 1 for the port at device 4, over three ports;
  // the second switch divides the 9 of its port again.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"PciRoot(0x0)/Pci(0x1,0x0)", "buses 4, mem 64 MB, pref 0 MB, io 4 KB"},
      {"PciRoot(0x0)/Pci(0x1C,0x0)", "buses 32, mem 1000 MB, pref 0 MB, io 0 KB"},
      {"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Pci(0x1,0x0)", "buses 9, mem 333 MB, pref 0 MB, io 0 KB"},
      {"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)/Pci(0x0,0x0)",
       "buses 3, mem 166 MB, pref 0 MB, io 0 KB"},
      {"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)/Pci(0x1,0x0)",
       "buses 4, mem 166 MB, pref 0 MB, io 0 KB"},
      {"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Pci(0x2,0x0)", "buses 9, mem 333 MB, pref 0 MB, io 0 KB"},
      {"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Pci(0x3,0x0)", "buses 11, mem 333 MB, pref 0 MB, io 0 KB"},
      {"PciRoot(0x0)/Pci(0x1D,0x0)", "buses 1, mem 0 MB, pref 0 MB, io 0 KB"},
  };
  EXPECT_EQ(got, expected);
  const std::string tree = sim::pci::padding_tree(e, model);
  EXPECT_NE(tree.find("\n    downstream port 03:03.0 hot-plug: buses 11, mem 333 MB"), std::string::npos) << tree;
  EXPECT_EQ(tree.rfind("PciRoot(0x0)/Pci(0x1C,0x0) 00:1C.0 hot-plug: buses 32, mem 1000 MB", 0), std::string::npos);
  EXPECT_NE(tree.find("\nPciRoot(0x0)/Pci(0x1C,0x0) 00:1C.0 hot-plug: buses 32, mem 1000 MB"), std::string::npos)
      << tree;
  expect_only_driver_blocks();
}

TEST_F(Road, TopologyTextRejectsWhatItCannotPlace) {
  std::string error;
  for (const std::vector<std::string>& lines : std::vector<std::vector<std::string>>{{"  switch 1+"},
                                                                                     {"root 1C.0"},
                                                                                     {"root 99.0"},
                                                                                     {"root 01.0", "  @1 endpoint"},
                                                                                     {"root 01.0 x=1"},
                                                                                     {"root 01.0", "  switch zz"},
                                                                                     {"frobnicate"}}) {
    sim::pci::Model m;
    sim::ports::Setup s;
    sim::ports::Tables t;
    EXPECT_FALSE(sim::pci::build_topology(lines, m, s, t, &error)) << lines[0];
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
