// The three setup variables under a store that overstates their size: each one
// then counts as unreadable, exactly as if it were absent, and nothing is read
// beyond the buffer it was read into.
#include "common/uefi/port_protocols.h"
#include "tests/hotplug/fixture.h"
#include "tests/overstated_variable.h"

namespace {

using sim::ports::Override;

// Runs one configuration four times, once with everything readable and once with each setup
// variable overstated, and checks which results fall back. Each variable feeds something
// different: PchSetup the root list and the padding of 00:1C.0, SaSetup the prefetchable
// granularity, and Setup the attached controller override. A case therefore differs from the first
// one only in what its variable supplies.
struct SetupReadCase {
  const char* name;
  const char16_t* variable;
  std::vector<std::string> roots;  // the root HPC list
  std::string chipset_port;        // 00:1C.0, root port number 5
  std::string processor_port;      // 00:01.0, with an attached controller override
  // 64 comes from SaSetup; 32 is the value when that variable cannot be read.
  uint64_t prefetch_granularity;
};

class SetupReads : public HotplugTest, public ::testing::WithParamInterface<SetupReadCase> {
 protected:
  SetupReads() {
    model.chipset(sim::pci::kTwelvePortChipset);
    model.root_port(0x1C, 0, {.hot_plug = true, .port_number = 5});
    // The list goes by switch index 0 and the padding by root port number 5, though both concern
    // 00:1C.0. The processor values 3, 20 and 8 differ from those of the override below, so the
    // answer shows which of the two was used.
    setup.chipset_hot_plug(0).chipset_padding(5, 2, 10, 4).processor_padding(0, 3, 20, 8).prefetch64();
    setup.attached_overrides().attached_enabled(0);
    p.hobs.add_guid(port_hob::kAttachedControllerGuid, sim::ports::attached_controller_hob({{{1, 2, 1}, {}}}));
    tables.attached_padding = sim::ports::attached_padding_table({Override{5, 20, 300, 200, 21}, Override{}});
  }
};

TEST_P(SetupReads, AnOverstatedVariableCountsAsAbsent) {
  const SetupReadCase& c = GetParam();
  // Lives until the end of the test, so the variable stays overstated both for the entry and for
  // the later padding requests.
  std::optional<test_support::OverstatedVariable> overstated;
  if (c.variable != nullptr) overstated.emplace(p, c.variable);
  start();
  EXPECT_EQ(root_hpc_texts(), c.roots);
  EXPECT_EQ(sim::pci::describe(padding(root_port_path(0x1C, 0), 0x001C0000).summary), c.chipset_port);
  const Answer processor = padding(root_port_path(1, 0), 0x00010000);
  EXPECT_EQ(sim::pci::describe(processor.summary), c.processor_port);
  EXPECT_EQ(processor.summary.prefetch_granularity, c.prefetch_granularity);
  // Makes sure the driver met the overstated size at least once; otherwise the case would prove
  // nothing.
  if (overstated) EXPECT_GE(overstated->overstated(), 1u);
  expect_only_driver_blocks();
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupReads,
                         ::testing::Values(SetupReadCase{"all_readable",
                                                         nullptr,
                                                         {"PciRoot(0x0)/Pci(0x1C,0x0)"},
                                                         "buses 2, mem 10 MB, pref 0 MB, io 4 KB",
                                                         "buses 5, mem 300 MB, pref 200 MB, io 0 KB",
                                                         64},
                                           SetupReadCase{"pch_setup",
                                                         u"PchSetup",
                                                         {},
                                                         "buses 1, mem 0 MB, pref 0 MB, io 0 KB",
                                                         "buses 5, mem 300 MB, pref 200 MB, io 0 KB",
                                                         64},
                                           SetupReadCase{"sa_setup",
                                                         u"SaSetup",
                                                         {"PciRoot(0x0)/Pci(0x1C,0x0)"},
                                                         "buses 2, mem 10 MB, pref 0 MB, io 4 KB",
                                                         "buses 5, mem 300 MB, pref 200 MB, io 0 KB",
                                                         32},
                                           SetupReadCase{"setup",
                                                         u"Setup",
                                                         {"PciRoot(0x0)/Pci(0x1C,0x0)"},
                                                         "buses 2, mem 10 MB, pref 0 MB, io 4 KB",
                                                         "buses 3, mem 20 MB, pref 0 MB, io 8 KB",
                                                         64}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
