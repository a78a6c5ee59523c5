// GetResourcePadding for root ports on bus 0: the setup fields, the overrides,
// the padding cache and the descriptors byte for byte.
#include <cstring>

#include "common/uefi/port_protocols.h"
#include "common/uefi/setup_variables.h"
#include "tests/hotplug/fixture.h"
#include "tests/hotplug/iasl.h"

namespace {

using sim::ports::Override;

// A QWORD descriptor as the ACPI layout puts it, spelled out for comparison.
std::vector<uint8_t> qword(uint8_t type, uint8_t flags, uint64_t granularity, uint64_t maximum, uint64_t length) {
  // 0x2B is the length after the first three bytes: 3 + 5 * 8 = 43, which makes 46 bytes in all.
  // Minimum and translation are 0 in every descriptor the driver makes, so they are no parameters.
  std::vector<uint8_t> d = {0x8A, 0x2B, 0x00, type, 0x00, flags};
  for (uint64_t v : {granularity, uint64_t{0}, maximum, uint64_t{0}, length})
    for (int i = 0; i < 8; ++i) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return d;
}

class Padding : public HotplugTest {
 protected:
  // 00:1C.0 with root port number 5, as the platform reports it in register 0x4C.
  void chipset_port_5() {
    model.chipset(sim::pci::kTwelvePortChipset);
    model.root_port(0x1C, 0, {.hot_plug = true, .port_number = 5});
  }
};

TEST_F(Padding, ChipsetRootPortFromPchSetupByteForByte) {
  chipset_port_5();
  setup.chipset_padding(5, 2, 10, 4);  // bytes 1315, 1347-1348, 1399
  start();
  const Answer a = padding(root_port_path(0x1C, 0), 0x001C0000);
  ASSERT_EQ(a.status, EFI_SUCCESS);
  EXPECT_EQ(a.state, EFI_HPC_STATE_INITIALIZED | EFI_HPC_STATE_ENABLED);
  EXPECT_EQ(a.attributes, 0u);  // EfiPaddingPciBus
  std::vector<uint8_t> expected;
  for (const auto& d :
       {qword(2, 0, 0, 0, 1), qword(0, 0, 32, 1, 0xA00000), qword(0, 6, 32, 1, 0), qword(1, 0, 0, 1, 0x1000)})
    expected.insert(expected.end(), d.begin(), d.end());
  expected.push_back(0x79);
  expected.push_back(0x00);
  ASSERT_EQ(expected.size(), 186u);
  EXPECT_EQ(a.bytes, expected);
  expect_only_driver_blocks();
}

TEST_F(Padding, IaslReadsTheSameDescriptors) {
  chipset_port_5();
  // 4096 MB is the first size that needs more than 32 bits, so a length cut to 32 bits would come
  // out as 0 below.
  setup.chipset_padding(5, 7, 4096, 16);
  setup.prefetch64();
  start();
  const Answer a = padding(root_port_path(0x1C, 0), 0x001C0000);
  std::string error;
  const std::vector<IaslDescriptor> d = iasl_decode(a.bytes, &error);
  ASSERT_EQ(d.size(), 4u) << error;
  EXPECT_EQ(d[0].macro, "QWordBusNumber");
  EXPECT_EQ(d[0].values, (std::vector<uint64_t>{0, 0, 0, 0, 6}));
  EXPECT_EQ(d[1].macro, "QWordMemory");
  EXPECT_NE(d[1].flags.find("NonCacheable"), std::string::npos);
  EXPECT_EQ(d[1].values, (std::vector<uint64_t>{32, 0, 1, 0, 0x100000000ull}));
  EXPECT_EQ(d[2].macro, "QWordMemory");
  EXPECT_NE(d[2].flags.find("Prefetchable"), std::string::npos);
  // Only the prefetchable range turns to granularity 64; the plain memory range above keeps 32.
  EXPECT_EQ(d[2].values, (std::vector<uint64_t>{64, 0, 1, 0, 0}));
  EXPECT_EQ(d[3].macro, "QWordIO");
  EXPECT_EQ(d[3].values, (std::vector<uint64_t>{0, 0, 1, 0, 16 * 1024}));
}

TEST_F(Padding, TheFirstAnswerIsKeptAndTheRootBridgeIsPartOfTheKey) {
  chipset_port_5();
  setup.chipset_padding(5, 3, 20, 0);
  start();
  EXPECT_EQ(padding(root_port_path(0x1C, 0), 0x001C0000).summary.buses, 3u);
  sim::ports::Setup changed;
  changed.chipset_padding(5, 9, 20, 0);
  // Replaces the variables while the driver is running. The next answer still has 3 buses, so it
  // came from the cache and not from a fresh read.
  changed.install(p.variables);
  EXPECT_EQ(padding(root_port_path(0x1C, 0), 0x001C0000).summary.buses, 3u);
  // Under root bridge 1 the same port is another controller, with the settings of
  // root bridge 0's port (configuration register 0x4C is read there).
  EXPECT_EQ(padding(root_port_path(0x1C, 0, 1), 0x001C0000).summary.buses, 9u);
  ASSERT_EQ(hotplug::state.cache.used, 2u);
  EXPECT_EQ(hotplug::state.cache.entries[0].key, 0x001C0000u);
  // Bit 32 of the key stands for root bridge 1, which keeps the two controllers apart although the
  // caller passed the same address for both.
  EXPECT_EQ(hotplug::state.cache.entries[1].key, 0x1001C0000u);
  // A caller that already set bit 32 under PciRoot(0x0) gets it cleared.
  EXPECT_EQ(padding(root_port_path(0x1C, 0), 0x1001C0000).summary.buses, 3u);
  EXPECT_EQ(hotplug::state.cache.used, 2u);
}

// The bit is set or cleared only for PciRoot nodes. Under a PcieRoot node the address is the key
// as it came, so one port asked with and without bit 32 takes two entries.
TEST_F(Padding, OtherRootNodesLeaveTheRootBridgeBitAlone) {
  chipset_port_5();
  setup.chipset_padding(5, 3, 20, 0);
  start();
  padding(sim::PathBuilder().pcie_root(0).pci(0x1C, 0).end(), 0x1001C0000);
  padding(sim::PathBuilder().pcie_root(0).pci(0x1C, 0).end(), 0x001C0000);
  ASSERT_EQ(hotplug::state.cache.used, 2u);
  EXPECT_EQ(hotplug::state.cache.entries[0].key, 0x1001C0000u);
  EXPECT_EQ(hotplug::state.cache.entries[1].key, 0x001C0000u);
}

struct GranularityCase {
  const char* name;
  int sa_byte_126;  // -1: no "SaSetup"
  uint64_t granularity;
};

class PrefetchGranularity : public Padding, public ::testing::WithParamInterface<GranularityCase> {};

// Only the value 1 selects 64 bits. The case with 2 would fail if the driver took any nonzero byte
// as yes, and an absent variable counts like 0.
TEST_P(PrefetchGranularity, FollowsSaSetupByte126) {
  chipset_port_5();
  if (GetParam().sa_byte_126 < 0) {
    setup.sa_setup.reset();
  } else {
    setup.prefetch64(static_cast<uint8_t>(GetParam().sa_byte_126));
  }
  start();
  EXPECT_EQ(padding(root_port_path(0x1C, 0), 0x001C0000).summary.prefetch_granularity, GetParam().granularity);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrefetchGranularity,
                         ::testing::Values(GranularityCase{"absent", -1, 32}, GranularityCase{"zero", 0, 32},
                                           GranularityCase{"one", 1, 64}, GranularityCase{"two", 2, 32}),
                         [](const auto& info) { return std::string(info.param.name); });

// Setup values as the user enters them, in buses, MB and KB, and the descriptor lengths they lead
// to.
struct SizeCase {
  const char* name;
  uint8_t buses;
  uint16_t memory;
  uint8_t io;
  uint64_t bus_length, memory_length, io_length;
};

class SetupSizes : public Padding, public ::testing::WithParamInterface<SizeCase> {};

// A bus count of 0 is taken as 1 and the length is the count less one, so 0 and 1 both give 0 and
// 255 gives 254. Memory is shifted left by 20 and I/O multiplied by 1024; the largest field values
// check that neither is cut short on the way to 64 bits.
TEST_P(SetupSizes, BecomeDescriptorLengths) {
  const SizeCase& c = GetParam();
  chipset_port_5();
  setup.chipset_padding(5, c.buses, c.memory, c.io);
  start();
  const Answer a = padding(root_port_path(0x1C, 0), 0x001C0000);
  ASSERT_TRUE(a.decoded.ok) << a.decoded.error;
  // The order is fixed: buses, memory, prefetchable memory, I/O. Index 2 is left out below because
  // these setup fields do not feed it.
  ASSERT_EQ(a.decoded.descriptors.size(), 4u);
  EXPECT_EQ(a.decoded.descriptors[0].length, c.bus_length);
  EXPECT_EQ(a.decoded.descriptors[1].length, c.memory_length);
  EXPECT_EQ(a.decoded.descriptors[3].length, c.io_length);
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupSizes,
                         ::testing::Values(SizeCase{"bus_count_0_is_1", 0, 0, 0, 0, 0, 0},
                                           SizeCase{"bus_count_1", 1, 0, 0, 0, 0, 0},
                                           SizeCase{"bus_count_255", 255, 0, 0, 254, 0, 0},
                                           SizeCase{"memory_4096_MB", 1, 4096, 0, 0, 0x100000000ull, 0},
                                           SizeCase{"memory_65535_MB", 1, 65535, 0, 0, 65535ull << 20, 0},
                                           SizeCase{"io_255_KB", 1, 0, 255, 0, 0, 255 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PortNumberCase {
  const char* name;
  uint8_t port_number;
  // 100 plus the port number when the fields are found, or the minimum of 1 when the number names
  // none.
  uint64_t buses;
};

class ChipsetPortNumber : public Padding, public ::testing::WithParamInterface<PortNumberCase> {};

// Port numbers name the fields; numbers outside 1..28 name none.
TEST_P(ChipsetPortNumber, SelectsTheFields) {
  model.chipset(sim::pci::kTwelvePortChipset);
  model.root_port(0x1D, 3, {.port_number = GetParam().port_number});
  // Every port gets a bus count of its own, so the answer tells which field was read.
  for (unsigned n = 1; n <= 28; ++n) setup.chipset_padding(n, static_cast<uint8_t>(100 + n), 0, 0);
  // What lies just before and after the fields.
  setup.pch_setup->at(1310) = 77;
  // The bus count of port n lies at 1310 + n, 1315 for port 5. Without a range check, port 0 would
  // therefore read byte 1310 and answer 77, and port 29 would read byte 1339 and answer 88, where
  // both must answer 1.
  setup.pch_setup->at(1339) = 88;
  start();
  EXPECT_EQ(padding(root_port_path(0x1D, 3), 0x001D0300).summary.buses, GetParam().buses);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChipsetPortNumber,
                         ::testing::Values(PortNumberCase{"one", 1, 101}, PortNumberCase{"twenty_eight", 28, 128},
                                           PortNumberCase{"zero", 0, 1}, PortNumberCase{"twenty_nine", 29, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// No port is put into the PCI model here: the device and function in the address are enough to
// choose the fields.
TEST_F(Padding, ProcessorRootPortsUseTheirFunctionNumber) {
  setup.processor_padding(0, 4, 64, 8).processor_padding(2, 6, 128, 0);
  start();
  const Answer first = padding(root_port_path(1, 0), 0x00010000);
  EXPECT_EQ(first.summary.buses, 4u);
  EXPECT_EQ(first.summary.memory, 64ull << 20);
  EXPECT_EQ(first.summary.io, 8u * 1024);
  // Device 6 function 0 shares the fields of function 0.
  EXPECT_EQ(padding(root_port_path(6, 0), 0x00060000).summary.memory, 64ull << 20);
  // Function 2 has fields of its own, so the 4 buses of function 0 must not appear here.
  EXPECT_EQ(padding(root_port_path(1, 2), 0x00010200).summary.buses, 6u);
  // Functions beyond the four ports name no fields.
  EXPECT_EQ(padding(root_port_path(1, 5), 0x00010500).summary.memory, 0u);
}

TEST_F(Padding, ShortSaSetupReadsOnlyWhatItHolds) {
  setup.processor_padding(0, 4, 64, 8);
  // Each field is checked against the variable's size by itself. The cut I/O field reads as 0,
  // while the two fields that still fit keep their values.
  setup.sa_setup->resize(107);  // bus count and memory of function 0, no I/O
  start();
  const Answer a = padding(root_port_path(1, 0), 0x00010000);
  EXPECT_EQ(a.summary.buses, 4u);
  EXPECT_EQ(a.summary.memory, 64ull << 20);
  EXPECT_EQ(a.summary.io, 0u);
}

TEST_F(Padding, UnknownDevicesGetTheMinimum) {
  setup.processor_padding(0, 4, 64, 8);
  start();
  // Device 2 is not taken for a processor root port, so the values set for function 0 must not
  // reach it even though the function number is the same.
  const Answer a = padding(root_port_path(2, 0), 0x00020000);
  EXPECT_EQ(sim::pci::describe(a.summary), "buses 1, mem 0 MB, pref 0 MB, io 0 KB");
  EXPECT_EQ(a.summary.memory_alignment, 1u);
}

// An answer from the cache would skip the read of "Setup", so the two reads counted at the end
// show that both calls did the full computation.
TEST_F(Padding, AddressZeroIsComputedEveryTime) {
  start();
  padding(root_port_path(0, 0), 0);
  padding(root_port_path(0, 0), 0);
  EXPECT_EQ(hotplug::state.cache.used, 0u);
  EXPECT_EQ(p.calls.count("GetVariable", "Setup EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"), 2u);
}

TEST_F(Padding, AFullCacheStillAnswersWithoutCaching) {
  setup.processor_padding(0, 4, 0, 0);
  start();
  // 384 distinct controllers under both root bridges fill the cache.
  unsigned asked = 0;
  for (uint32_t uid = 0; uid < 2; ++uid) {
    for (uint8_t device = 0; device < 32; ++device) {
      // Leaves out the devices that the driver treats as root ports with settings. Above all
      // 00:01.0 must stay out of the cache, as it is asked for once the cache is full.
      if (device == 1 || device == 6 || device == 7 || (device >= 27 && device <= 29)) continue;
      // 26 devices of 8 functions make 208 controllers for each root bridge. The first gives 207
      // without key 0, and the second is stopped after 177, which makes 384.
      for (uint8_t function = 0; function < 8 && asked < 384; ++function) {
        if (uid == 0 && device == 0 && function == 0) continue;  // key 0 is never cached
        padding(root_port_path(device, function, uid), pci_address(0, 0, device, function));
        ++asked;
      }
    }
  }
  ASSERT_EQ(hotplug::state.cache.used, 384u);
  EXPECT_EQ(padding(root_port_path(1, 0), 0x00010000).summary.buses, 4u);
  sim::ports::Setup changed;
  changed.processor_padding(0, 9, 0, 0);
  changed.install(p.variables);
  // The earlier answer of 4 was not kept, so the changed setup shows at once; a cached port would
  // still answer 4.
  EXPECT_EQ(padding(root_port_path(1, 0), 0x00010000).summary.buses, 9u);
  EXPECT_EQ(hotplug::state.cache.used, 384u);
  expect_only_driver_blocks();
}

TEST_F(Padding, ErrorsLeaveNothingBehind) {
  chipset_port_5();
  start();
  void* buffer = reinterpret_cast<void*>(1);
  EFI_HPC_STATE state = 0;
  EFI_HPC_PADDING_ATTRIBUTES attributes = EfiPaddingPciRootBridge;
  std::vector<uint8_t> path = root_port_path(0x1C, 0);
  auto* dp = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data());
  // No path, or a malformed one: no text.
  EXPECT_EQ(protocol->GetResourcePadding(protocol, nullptr, 0x001C0000, &state, &buffer, &attributes),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffer, nullptr);
  std::vector<uint8_t> malformed = {0x02, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  EXPECT_EQ(protocol->GetResourcePadding(protocol, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(malformed.data()),
                                         0x001C0000, &state, &buffer, &attributes),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffer, nullptr);
  // The padding buffer: nothing changes.
  buffer = reinterpret_cast<void*>(1);
  p.pool.fail_nth(1);
  EXPECT_EQ(protocol->GetResourcePadding(protocol, dp, 0x001C0000, &state, &buffer, &attributes), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffer, reinterpret_cast<void*>(1));
  // The text: the buffer is taken back.
  p.pool.fail_nth(2);
  EXPECT_EQ(protocol->GetResourcePadding(protocol, dp, 0x001C0000, &state, &buffer, &attributes), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffer, nullptr);
  p.pool.fail_nth(0);
  EXPECT_EQ(protocol->GetResourcePadding(protocol, dp, 0x001C0000, nullptr, &buffer, &attributes),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol->GetResourcePadding(protocol, dp, 0x001C0000, &state, nullptr, &attributes),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol->GetResourcePadding(protocol, dp, 0x001C0000, &state, &buffer, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(state, 0u);
  EXPECT_EQ(hotplug::state.cache.used, 0u);
  expect_only_driver_blocks();
}

// Overrides from the attached controller padding table.
struct AttachedCase {
  const char* name;
  // The first value must be 1 for the record to count. The second is the kind, 1 for chipset and 2
  // for processor ports. The third is the port number counted from 1, so processor function 0 is
  // port 1 and function 1 is port 2.
  sim::ports::AttachedController record0;
  // When 0, the port number in the record is not taken over, and the record goes with index 0, the
  // first port, whatever number it holds.
  uint8_t setup_1960;
  uint8_t overrides_on;  // "Setup" 1947
  bool table;
  uint8_t port_function;  // processor root port 00:01.f
  bool overridden;
};

class AttachedOverride : public Padding, public ::testing::WithParamInterface<AttachedCase> {};

// The port has both ordinary setup values and a possible override, and the two differ in every
// size, so the summary shows which source was used.
TEST_P(AttachedOverride, MatchesByKindAndRememberedPort) {
  const AttachedCase& c = GetParam();
  setup.processor_padding(c.port_function, 2, 10, 4);
  setup.attached_overrides(c.overrides_on).attached_enabled(0, c.setup_1960);
  p.hobs.add_guid(port_hob::kAttachedControllerGuid, sim::ports::attached_controller_hob({c.record0, {}}));
  if (c.table)
    tables.attached_padding = sim::ports::attached_padding_table({Override{5, 20, 300, 200, 21}, Override{}});
  start();
  const Answer a = padding(root_port_path(1, c.port_function), pci_address(0, 0, 1, c.port_function));
  // The override gives 5 buses, 300 MB at 20 alignment bits and 200 MB prefetchable at 21 bits. It
  // replaces the setup values as a whole: the 4 KB of I/O are gone too.
  if (c.overridden) {
    EXPECT_EQ(sim::pci::describe(a.summary), "buses 5, mem 300 MB, pref 200 MB, io 0 KB");
    EXPECT_EQ(a.summary.memory_alignment, (1ull << 20) - 1);
    EXPECT_EQ(a.summary.prefetch_alignment, (1ull << 21) - 1);
  } else {
    EXPECT_EQ(sim::pci::describe(a.summary), "buses 2, mem 10 MB, pref 0 MB, io 4 KB");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AttachedOverride,
    ::testing::Values(AttachedCase{"index_0_matches_record_0_unenabled", {1, 2, 7}, 0, 1, true, 0, true},
                      AttachedCase{"enabled_record_names_port_1", {1, 2, 1}, 1, 1, true, 0, true},
                      AttachedCase{"enabled_record_names_another_port", {1, 2, 2}, 1, 1, true, 0, false},
                      AttachedCase{"enabled_record_names_function_1", {1, 2, 2}, 1, 1, true, 1, true},
                      AttachedCase{"unenabled_record_does_not_reach_index_1", {1, 2, 2}, 0, 1, true, 1, false},
                      AttachedCase{"chipset_record_is_not_for_processor_ports", {1, 1, 1}, 1, 1, true, 0, false},
                      AttachedCase{"invalid_record", {2, 2, 1}, 1, 1, true, 0, false},
                      AttachedCase{"overrides_off", {1, 2, 1}, 1, 0, true, 0, false},
                      AttachedCase{"no_padding_table", {1, 2, 1}, 1, 1, false, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Chipset root ports match by the port number of register 0x4C, and either record
// of the attached controller padding table can serve.
struct ChipsetAttachedCase {
  const char* name;
  uint8_t port_number;  // of 00:1D.3
  std::array<sim::ports::AttachedController, 2> records;
  std::array<uint8_t, 2> enabled;  // "Setup" 1960 + c
  int record;                      // -1: no override
};

class ChipsetAttachedOverride : public Padding, public ::testing::WithParamInterface<ChipsetAttachedCase> {};

// Both table records hold different sizes, so the answer shows which of them served the port and
// not merely that an override took place.
TEST_P(ChipsetAttachedOverride, PicksTheRecordOfThePortNumber) {
  const ChipsetAttachedCase& c = GetParam();
  model.chipset(sim::pci::kTwelvePortChipset);
  model.root_port(0x1D, 3, {.hot_plug = true, .port_number = c.port_number});
  setup.chipset_padding(c.port_number, 2, 10, 4);
  setup.attached_overrides().attached_enabled(0, c.enabled[0]).attached_enabled(1, c.enabled[1]);
  p.hobs.add_guid(port_hob::kAttachedControllerGuid, sim::ports::attached_controller_hob(c.records));
  tables.attached_padding =
      sim::ports::attached_padding_table({Override{5, 20, 300, 200, 21}, Override{6, 22, 400, 100, 23}});
  start();
  const Answer a = padding(root_port_path(0x1D, 3), 0x001D0300);
  const char* expected[] = {"buses 2, mem 10 MB, pref 0 MB, io 4 KB", "buses 5, mem 300 MB, pref 200 MB, io 0 KB",
                            "buses 6, mem 400 MB, pref 100 MB, io 0 KB"};
  EXPECT_EQ(sim::pci::describe(a.summary), expected[c.record + 1]);
  // The second record uses 22 and 23 alignment bits, which checks that the alignments come from
  // the same record as the sizes.
  if (c.record == 1) {
    EXPECT_EQ(a.summary.memory_alignment, (1ull << 22) - 1);
    EXPECT_EQ(a.summary.prefetch_alignment, (1ull << 23) - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChipsetAttachedOverride,
    ::testing::Values(
        ChipsetAttachedCase{"record_0_names_port_9", 9, {{{1, 1, 9}, {}}}, {1, 0}, 0},
        ChipsetAttachedCase{"record_1_names_port_9", 9, {{{1, 1, 3}, {1, 1, 9}}}, {1, 1}, 1},
        ChipsetAttachedCase{
            "invalid_record_0_then_unenabled_record_1_serves_port_1", 1, {{{0, 1, 5}, {1, 1, 7}}}, {1, 0}, 1},
        ChipsetAttachedCase{"neither_names_port_9", 9, {{{1, 1, 3}, {1, 1, 4}}}, {1, 1}, -1},
        ChipsetAttachedCase{"processor_records_skipped", 9, {{{1, 2, 9}, {1, 1, 9}}}, {1, 1}, 1},
        ChipsetAttachedCase{"port_1_matches_unenabled_record_0", 1, {{{1, 1, 7}, {}}}, {0, 0}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Record, table and port would match if "Setup" were there. Without it the overrides count as off,
// while the ordinary padding, which lives in another variable, still applies.
TEST_F(Padding, NoSetupVariableMeansNoOverride) {
  setup.processor_padding(0, 2, 10, 4);
  setup.setup.reset();
  p.hobs.add_guid(port_hob::kAttachedControllerGuid, sim::ports::attached_controller_hob({{{1, 2, 1}, {}}}));
  tables.attached_padding = sim::ports::attached_padding_table({Override{5, 20, 300, 200, 21}, Override{}});
  start();
  EXPECT_EQ(sim::pci::describe(padding(root_port_path(1, 0), 0x00010000).summary),
            "buses 2, mem 10 MB, pref 0 MB, io 4 KB");
}

struct AlignmentCase {
  uint8_t bits;
  uint64_t maximum;
};

class Alignment : public Padding, public ::testing::WithParamInterface<AlignmentCase> {};

// 2^bits - 1 in 64 bits; 64 and more saturate.
TEST_P(Alignment, BecomesTheRangeMaximum) {
  setup.attached_overrides().attached_enabled(0);
  p.hobs.add_guid(port_hob::kAttachedControllerGuid, sim::ports::attached_controller_hob({{{1, 2, 1}, {}}}));
  // The same bit count goes into both alignment fields, so one case checks the memory and the
  // prefetchable range together.
  tables.attached_padding =
      sim::ports::attached_padding_table({Override{1, GetParam().bits, 1, 1, GetParam().bits}, Override{}});
  start();
  const Answer a = padding(root_port_path(1, 0), 0x00010000);
  EXPECT_EQ(a.summary.memory_alignment, GetParam().maximum);
  EXPECT_EQ(a.summary.prefetch_alignment, GetParam().maximum);
}

// The values around 32 catch a shift done in 32 bits. Shifting a 64-bit value by 64 or more is
// undefined in C++, so 64 and 255 need a branch of their own, which gives all ones.
INSTANTIATE_TEST_SUITE_P(Cases, Alignment,
                         ::testing::Values(AlignmentCase{0, 0}, AlignmentCase{1, 1}, AlignmentCase{31, 0x7FFFFFFF},
                                           AlignmentCase{32, 0xFFFFFFFF}, AlignmentCase{40, 0xFFFFFFFFFFull},
                                           AlignmentCase{63, 0x7FFFFFFFFFFFFFFFull}, AlignmentCase{64, ~0ull},
                                           AlignmentCase{255, ~0ull}));

// Overrides of device-7 ports from the device-7 padding block.
struct Device7Case {
  const char* name;
  std::array<uint8_t, 4> enabled;  // "Setup" 1998 + c
  uint8_t port_function;           // 00:07.f
  int record;                      // -1: no override
};

class Device7Override : public Padding, public ::testing::WithParamInterface<Device7Case> {};

TEST_P(Device7Override, UsesTheRecordOfTheRememberedPort) {
  const Device7Case& c = GetParam();
  setup.device7_overrides();
  for (unsigned k = 0; k < 4; ++k) setup.device7_enabled(k, c.enabled[k]);
  p.hobs.add_guid(port_hob::kDevice7PortGuid, sim::ports::device7_port_hob(true, {0, 1, 2, 3}, {1, 1, 1, 1}));
  tables.device7_config = sim::ports::config_block_table(
      {sim::ports::device7_padding_block({Override{10, 1, 100, 0, 1}, Override{11, 1, 110, 0, 1},
                                          Override{12, 1, 120, 0, 1}, Override{13, 1, 130, 0, 1}})});
  start();
  const Answer a = padding(root_port_path(7, c.port_function), pci_address(0, 0, 7, c.port_function));
  EXPECT_EQ(a.summary.buses, c.record < 0 ? 1u : 10u + c.record);
}

// A record that is not enabled goes with index 0, as for the attached controllers. Port 0
// therefore gets record 0 with nothing enabled, while port 2 gets no override until its own flag
// is set. Function 6 is not among the reported ports and is treated as index 0, so it gets record
// 0 as well.
INSTANTIATE_TEST_SUITE_P(Cases, Device7Override,
                         ::testing::Values(Device7Case{"port_0_none_enabled", {0, 0, 0, 0}, 0, 0},
                                           Device7Case{"port_2_enabled", {0, 0, 1, 0}, 2, 2},
                                           Device7Case{"port_2_not_enabled", {0, 0, 0, 0}, 2, -1},
                                           Device7Case{"port_3_after_enabled_2", {0, 0, 1, 1}, 3, 3},
                                           Device7Case{"unknown_function_is_index_0", {0, 0, 0, 0}, 6, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Padding, Device7PortsNeedTheirPaddingBlock) {
  setup.device7_overrides();
  // The table itself is well formed but holds a block of another kind, so the lookup finds no
  // padding records and the port gets the minimum of one bus.
  tables.device7_config = sim::ports::config_block_table({sim::ports::processor_port_block({1, 1, 1, 1})});
  start();
  EXPECT_EQ(padding(root_port_path(7, 0), 0x00070000).summary.buses, 1u);
}

}  // namespace
