// The root hot-plug controller list built at driver entry: chipset root ports from
// "PchSetup" and the sideband registers, processor root ports from their
// configuration block, device-7 ports from the two HOBs.
#include "common/uefi/port_protocols.h"
#include "tests/hotplug/fixture.h"

namespace {

using sim::ports::config_block_table;
using sim::ports::processor_port_block;

// Checks which root ports the driver lists, in what order and with which device paths. Each test
// first fills the sources (PCI model, setup variable, configuration table, HOBs), then calls
// start(), which runs the driver entry; the list is built there, so a source changed later would
// not show. The results are read back through root_hpc_texts(), the protocol or the driver's own
// state. The failure tests count pool allocations from the start of the entry, so they depend on
// the records being allocated before the driver record.
class RootList : public HotplugTest {};

// The context must point to an int that outlives the event; each signal adds one to it.
void EFIAPI count_notification(EFI_EVENT, void* context) { ++*static_cast<int*>(context); }

TEST_F(RootList, NothingSwitchedOnGivesAnEmptyListAndTheProtocol) {
  model.chipset(sim::pci::kTwelvePortChipset);
  ASSERT_NE(start(), nullptr);
  EXPECT_EQ(entry_status, EFI_SUCCESS);
  EXPECT_TRUE(root_hpc_texts().empty());
  ASSERT_NE(hotplug::state.driver, nullptr);
  EXPECT_EQ(hotplug::state.driver->Signature, 0x504C5547u);
  // The installed interface is the member inside the driver record, not a separate copy, so the
  // record has to live as long as the protocol is installed.
  EXPECT_EQ(&hotplug::state.driver->Protocol, protocol);
  EXPECT_NE(hotplug::state.driver->Handle, nullptr);
  expect_only_driver_blocks();
}

// Here the variable does not exist at all, unlike the test above, where it exists with its
// switches off; both must lead to an empty list and an installed protocol.
TEST_F(RootList, NoSourcesAtAllStillInstallsTheProtocol) {
  setup.pch_setup.reset();
  ASSERT_NE(start(), nullptr);
  EXPECT_TRUE(root_hpc_texts().empty());
}

TEST_F(RootList, ChipsetThenProcessorThenDevice7InIndexOrder) {
  model.chipset(sim::pci::kTwentyEightPortChipset);
  for (unsigned i : {20u, 0u, 13u}) setup.chipset_hot_plug(i);
  tables.processor_config = config_block_table({processor_port_block({1, 0, 1, 1})});
  p.hobs.add_guid(port_hob::kDevice7PortGuid, sim::ports::device7_port_hob(true, {0, 1, 2, 3}, {1, 1, 1, 1}));
  p.hobs.add_guid(port_hob::kDevice7ListingGuid, sim::ports::device7_listing_hob({0, 1, 0, 1}));
  start();
  EXPECT_EQ(root_hpc_texts(), (std::vector<std::string>{"PciRoot(0x0)/Pci(0x1C,0x0)", "PciRoot(0x0)/Pci(0x1D,0x5)",
                                                        "PciRoot(0x0)/Pci(0x1B,0x4)", "PciRoot(0x0)/Pci(0x1,0x0)",
                                                        "PciRoot(0x0)/Pci(0x1,0x2)", "PciRoot(0x0)/Pci(0x6,0x0)",
                                                        "PciRoot(0x0)/Pci(0x7,0x1)", "PciRoot(0x0)/Pci(0x7,0x3)"}));
  // Every record is a 22-byte boot-services block; the list itself is not a copy.
  UINTN count = 0;
  EFI_HPC_LOCATION* first = nullptr;
  EFI_HPC_LOCATION* second = nullptr;
  protocol->GetRootHpcList(protocol, &count, &first);
  protocol->GetRootHpcList(protocol, &count, &second);
  EXPECT_EQ(first, second);
  for (UINTN i = 0; i < count; ++i) {
    const sim::Pool::Block* b = p.pool.find(first[i].HpcDevicePath);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, 22u);
    EXPECT_EQ(b->type, EfiBootServicesData);
  }
  expect_only_driver_blocks();
}

TEST_F(RootList, RecordBytesAreTheTemplateWithDeviceAndFunction) {
  model.chipset(sim::pci::kTwelvePortChipset);
  model.sideband(0x81, 0x00000002);  // index 4: function 2
  setup.chipset_hot_plug(4);
  start();
  ASSERT_EQ(hotplug::state.roots.count, 1u);
  const auto* bytes = reinterpret_cast<const uint8_t*>(hotplug::state.roots.hpcs[0].HpcDevicePath);
  // The function is stored before the device: offset 16 holds 0x02 from the sideband field and
  // offset 17 holds 0x1C from the port's group.
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 22),
            (std::vector<uint8_t>{0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00,
                                  0x00, 0x01, 0x01, 0x06, 0x00, 0x02, 0x1C, 0x7F, 0xFF, 0x04, 0x00}));
}

// One switched-on chipset port and the sideband register that decides its function. The register
// covers four ports with four bits each, so index 13 uses register 0x80 + 13 / 4 = 0x83 and field
// 13 % 4 = 1, bits 4 to 7.
struct LocationCase {
  const char* name;
  uint16_t chipset;
  unsigned index;
  uint8_t sideband_port;
  // Only the low three bits of a field are the function: 0xE000 puts 0xE in the field of index 23,
  // and 0xE & 7 gives function 6.
  uint32_t sideband;
  const char* expected;  // nullptr: not listed
};

class ChipsetLocation : public HotplugTest, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(ChipsetLocation, ComesFromTheGroupAndItsSidebandField) {
  const LocationCase& c = GetParam();
  model.chipset(c.chipset);
  model.sideband(c.sideband_port, c.sideband);
  setup.chipset_hot_plug(c.index);
  start();
  const std::vector<std::string> texts = root_hpc_texts();
  if (c.expected == nullptr) {
    EXPECT_TRUE(texts.empty());
  } else {
    // Comparing with a one-element vector also proves that no neighbouring port was listed.
    EXPECT_EQ(texts, std::vector<std::string>{c.expected});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChipsetLocation,
    ::testing::Values(LocationCase{"first_of_row_reads_function_3", sim::pci::kTwelvePortChipset, 0, 0x80, 0x3,
                                   "PciRoot(0x0)/Pci(0x1C,0x3)"},
                      LocationCase{"index_13_uses_bits_4_to_7_at_FD830000", sim::pci::kTwentyEightPortChipset, 13, 0x83,
                                   0x50, "PciRoot(0x0)/Pci(0x1D,0x5)"},
                      LocationCase{"field_high_bit_is_not_the_function", sim::pci::kTwentyEightPortChipset, 23, 0x85,
                                   0xE000, "PciRoot(0x0)/Pci(0x1B,0x6)"},
                      LocationCase{"twelve_port_kind_has_no_index_12", sim::pci::kTwelvePortChipset, 12, 0x83, 0,
                                   nullptr},
                      LocationCase{"unknown_chipset_lists_nothing", sim::pci::kUnknownChipset, 0, 0x80, 0, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct KindCase {
  const char* name;
  // An int rather than the 16-bit device ID, so that -1 stays distinct from every real ID.
  int chipset;  // -1: no function at 00:1F.0
  int identity_reads;
};

class ChipsetKind : public HotplugTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ChipsetKind, KnownKindIsReadOnceUnknownAtEveryUse) {
  // The Device ID register of 00:1F.0: 0xC0000000 + (0x1F << 15) + 2.
  constexpr uint64_t kIdentity = 0xC00F8002;
  int identity_reads = 0;
  // The hook only counts; returning false lets the read go on to the populated registers. It has
  // to be in place before start(), since the identity is read during the entry.
  p.hardware.physical = [&](uint64_t address, unsigned, uint64_t*) {
    identity_reads += address == kIdentity;
    return false;
  };
  if (GetParam().chipset >= 0) model.chipset(static_cast<uint16_t>(GetParam().chipset));
  // Three switched-on ports make three uses of the chipset kind. A known kind is kept after the
  // first read, giving 1, while an unknown or absent one is looked up again for each port, giving
  // 3.
  for (unsigned i = 0; i < 3; ++i) setup.chipset_hot_plug(i);
  start();
  EXPECT_EQ(identity_reads, GetParam().identity_reads);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChipsetKind,
                         ::testing::Values(KindCase{"twelve", sim::pci::kTwelvePortChipset, 1},
                                           KindCase{"twenty_eight", sim::pci::kTwentyEightPortChipset, 1},
                                           KindCase{"unknown_id", sim::pci::kUnknownChipset, 3},
                                           KindCase{"absent", -1, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RootList, UnreadablePchSetupSkipsOnlyTheChipsetPorts) {
  model.chipset(sim::pci::kTwelvePortChipset);
  // Every byte is 1, so any use of the oversized data would show up as extra chipset ports in the
  // list.
  setup.pch_setup = std::vector<uint8_t>(2048, 1);  // one byte too large for the buffer
  tables.processor_config = config_block_table({processor_port_block({0, 0, 0, 1})});
  // The listing HOB comes before the port HOB here, the reverse of the index-order test; the
  // result must not depend on their order.
  p.hobs.add_guid(port_hob::kDevice7ListingGuid, sim::ports::device7_listing_hob({1, 0, 0, 0}));
  p.hobs.add_guid(port_hob::kDevice7PortGuid, sim::ports::device7_port_hob(true, {4, 0, 0, 0}, {1, 0, 0, 0}));
  start();
  EXPECT_EQ(root_hpc_texts(), (std::vector<std::string>{"PciRoot(0x0)/Pci(0x6,0x0)", "PciRoot(0x0)/Pci(0x7,0x4)"}));
}

TEST_F(RootList, ShortPchSetupReadsMissingSwitchesAsOff) {
  model.chipset(sim::pci::kTwelvePortChipset);
  // The chipset has twelve ports but the data ends after the second switch, so the other ten must
  // count as off instead of being taken from beyond the data.
  setup.pch_setup = std::vector<uint8_t>(593, 1);  // switches 0 and 1 only
  start();
  EXPECT_EQ(root_hpc_texts(), (std::vector<std::string>{"PciRoot(0x0)/Pci(0x1C,0x0)", "PciRoot(0x0)/Pci(0x1C,0x1)"}));
}

TEST_F(RootList, ProcessorPortsNeedTheirBlock) {
  // A table that holds only another block.
  tables.processor_config =
      config_block_table({{port_protocol::kDevice7PaddingBlockGuid, std::vector<uint8_t>(16, 1)}});
  start();
  EXPECT_TRUE(root_hpc_texts().empty());
}

// The listing HOB alone decides whether a port gets a record. The fields here only decide its
// location, so a disabled port still appears, as 00:00.0, instead of being dropped.
struct Device7Case {
  const char* name;
  bool port_hob;
  bool valid;
  uint8_t enabled;
  const char* expected;
};

class Device7Listing : public HotplugTest, public ::testing::WithParamInterface<Device7Case> {};

TEST_P(Device7Listing, LocationComesFromTableOrHob) {
  const Device7Case& c = GetParam();
  p.hobs.add_guid(port_hob::kDevice7ListingGuid, sim::ports::device7_listing_hob({0, 0, 1, 0}));
  if (c.port_hob)
    p.hobs.add_guid(port_hob::kDevice7PortGuid,
                    sim::ports::device7_port_hob(c.valid, {0, 0, 5, 0}, {1, 1, c.enabled, 1}));
  start();
  EXPECT_EQ(root_hpc_texts(), std::vector<std::string>{c.expected});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Device7Listing,
    ::testing::Values(Device7Case{"valid_table_enabled", true, true, 1, "PciRoot(0x0)/Pci(0x7,0x5)"},
                      Device7Case{"valid_table_disabled_is_00_0", true, true, 0, "PciRoot(0x0)/Pci(0x0,0x0)"},
                      Device7Case{"invalid_table_hob_enables", true, false, 1, "PciRoot(0x0)/Pci(0x7,0x5)"},
                      Device7Case{"invalid_table_hob_disables", true, false, 0, "PciRoot(0x0)/Pci(0x0,0x0)"},
                      Device7Case{"no_port_hob", false, false, 0, "PciRoot(0x0)/Pci(0x0,0x0)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RootList, ShortHobsReadOnlyTheirData) {
  // A listing HOB of 5 bytes names ports 0 and 1; a port HOB cut before its enables.
  p.hobs.add_guid(port_hob::kDevice7ListingGuid, {1, 0, 0, 0, 1});
  std::vector<uint8_t> port = sim::ports::device7_port_hob(true, {1, 2, 3, 4}, {1, 1, 1, 1});
  // Without enables both listed ports count as disabled, so their functions 1 and 2 are not used.
  // Both become 00:00.0, and the equal paths are kept as two entries.
  port.resize(24);
  p.hobs.add_guid(port_hob::kDevice7PortGuid, port);
  start();
  // HOB data are padded to 8 bytes by the builder, so only what lies in them counts.
  EXPECT_EQ(root_hpc_texts(), (std::vector<std::string>{"PciRoot(0x0)/Pci(0x0,0x0)", "PciRoot(0x0)/Pci(0x0,0x0)"}));
}

// A failed record stops the entry with its error before the protocol is installed. The first
// record stays allocated and counted, hence one outstanding block and a count of 1.
TEST_F(RootList, FailedRecordAllocationEndsTheEntry) {
  model.chipset(sim::pci::kTwelvePortChipset);
  for (unsigned i = 0; i < 3; ++i) setup.chipset_hot_plug(i);
  p.pool.fail_nth(2);  // the second record
  start();
  EXPECT_EQ(entry_status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(protocol, nullptr);
  EXPECT_EQ(hotplug::state.roots.count, 1u);
  EXPECT_EQ(p.pool.outstanding(), 1u) << p.pool.report();
}

TEST_F(RootList, FailedDriverRecordAllocationInstallsNothing) {
  model.chipset(sim::pci::kTwelvePortChipset);
  setup.chipset_hot_plug(0);
  // With one port switched on, the first allocation is its record and the second is the driver
  // record. Switching on more ports would move the driver record further back, and this number
  // with it.
  p.pool.fail_nth(2);  // after the one record
  start();
  EXPECT_EQ(entry_status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(protocol, nullptr);
  EXPECT_EQ(p.pool.outstanding(), 1u) << p.pool.report();
}

TEST_F(RootList, InitializeRootHpcSignalsTheEventAndReportsInitialized) {
  start();
  EFI_EVENT event = nullptr;
  int notified = 0;
  p.boot_services()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, count_notification, &notified, &event);
  EFI_HPC_STATE state = 0;
  std::vector<uint8_t> path = root_port_path(0x1C, 0);
  EXPECT_EQ(
      protocol->InitializeRootHpc(protocol, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()), 0, event, &state),
      EFI_SUCCESS);
  EXPECT_EQ(state, EFI_HPC_STATE_INITIALIZED);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(protocol->InitializeRootHpc(protocol, nullptr, 0, nullptr, &state), EFI_SUCCESS);
  EXPECT_EQ(protocol->InitializeRootHpc(protocol, nullptr, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  UINTN count = 0;
  EXPECT_EQ(protocol->GetRootHpcList(protocol, &count, nullptr), EFI_INVALID_PARAMETER);
  p.boot_services()->CloseEvent(event);
}

}  // namespace
