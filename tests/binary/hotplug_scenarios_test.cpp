// Small dxe-host scenarios of the hot-plug area, one per case: the protocol
// members with any argument, the port protocol tables, physical memory changed
// between steps, raw platform input beside the topology model, and configuration
// dumps. Each runs through the loader and natively; the two reports must be the
// same byte for byte (text and --json), and hold what the case expects.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/binary/lspci_text.h"
#include "tests/binary/scenario_table.h"

namespace {

struct ScenarioCase {
  const char* name;
  std::string platform;                    // members of "platform" besides the settle-skip HOB
  std::string steps;                       // the steps after the hot-plug driver's start
  std::vector<std::string> expected;       // in the text report
  std::vector<std::string> expected_json;  // in the --json report
  int exit_code = 0;
  bool start_first = true;                                      // false: the steps start the driver themselves
  // Pairs of file name and content. The platform text refers to a file by its bare name, as
  // "pci_config_dump": "lspci.txt" does, so the two spellings must match. Values are positional,
  // so a case with files has to spell out exit_code and start_first before them.
  std::vector<std::pair<std::string, std::string>> files = {};  // written beside the scenario
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ScenarioCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const ScenarioCase& c, std::ostream* os) { *os << c.name; }

// One member with no comma on either side, so a case can use it alone or place it after another
// member and a comma. Left unchanged, the root port answers with the 8 buses and 100 MB given
// here, and resource_padding expects 3 buses and 33 MB for switch port 3.
const char* const kRoad =
    R"("hotplug": {"topology": ["chipset 12", "root 1C.0 hotplug listed port=1 buses=8 mem=100",
                                "  switch 1+ 2+ 3+ 4"]})";

// Carries its own expectation, so a driver that fails to start is reported at this step and not
// just through wrong answers later.
const char* const kStart = R"({"do": "start", "driver": "hotplug-padding-driver", "expect": "EFI_SUCCESS"})";

// A "Setup" variable with byte 1948 set: device-7 overrides on.
const std::string kSetupDevice7Overrides =
    R"({"name": "Setup", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "attributes": "NV+BS+RT", "data": ")" +
    std::string(1948 * 2, '0') + R"(01"})";

// A "Setup" variable with byte 1947 set: attached controller overrides on.
const std::string kSetupAttachedOverrides =
    R"({"name": "Setup", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "attributes": "NV+BS+RT", "data": ")" +
    std::string(1947 * 2, '0') + R"(01"})";

// Configuration space of 00:1C.0 given raw: 0x50 bytes, port number 2 at 0x4F.
const std::string kRawRootPort = std::string(0x4F * 2, '0') + "02";

// A hot-plug root port at 00:1c.0 (port number 1) and the twelve-port chipset's LPC bridge.
const std::string kLspciDump = lspci_text::hotplug_root_port_and_lpc();

// The same two functions as `lspci -x` prints them for a user who is not root.
const std::string kShortLspciDump = lspci_text::hotplug_root_port_and_lpc(4);

const ScenarioCase kCases[] = {
    {"root_hpc_list",
     kRoad,
     R"j({"do": "hotplug.get_root_hpc_list", "expect_root_hpcs": ["PciRoot(0x0)/Pci(0x1C,0x0)"]},
        {"do": "hotplug.get_root_hpc_list", "hpc_count": null},
        {"do": "hotplug.get_root_hpc_list", "hpc_list": null},
        {"do": "hotplug.get_root_hpc_list", "this": null})j",
     {"HpcCount: 1\n    [0] HpcDevicePath PciRoot(0x0)/Pci(0x1C,0x0) (HpbDevicePath the same pointer)",
      "[3] hotplug.get_root_hpc_list\n    => EFI_INVALID_PARAMETER\n    HpcCount: NULL pointer passed\n    HpcList: not written",
      "[4] hotplug.get_root_hpc_list\n    => EFI_INVALID_PARAMETER\n    HpcCount: not written\n    HpcList: NULL pointer passed",
      "[5] hotplug.get_root_hpc_list\n    => EFI_SUCCESS\n    HpcCount: 1"},
     {R"("bytes": "02010c00d041030a0000000001010600001c7fff0400")", R"("same_pointer": true)"}},
    {"a_wrong_expected_list_fails_the_boot",
     kRoad,
     R"j({"do": "hotplug.get_root_hpc_list", "expect_root_hpcs": []})j",
     {"expected root hot-plug controllers differ"},
     {},
     1},
    {"initialize_root_hpc",
     kRoad,
     R"j({"do": "hotplug.get_root_hpc_list"},
        {"do": "hotplug.initialize_root_hpc", "path": {"kept": "root_hpc.0"}, "address": "0x1C0000", "event": "ready",
         "expect_hpc_state": 1},
        {"do": "hotplug.initialize_root_hpc", "path": {"kept": "root_hpc.0.hpb"}, "address": "0x1C0000", "event": "ready"},
        {"do": "hotplug.initialize_root_hpc", "path": null, "address": "0xFFFFFFFFFFFFFFFF"},
        {"do": "hotplug.initialize_root_hpc", "path": {"bytes": "7f ff 04 00"}, "address": 0, "hpc_state": null},
        {"do": "hotplug.initialize_root_hpc", "path": "Pci(0x3,0x7)", "address": 1, "event": {"value": "0x1234"}})j",
     {"HpcDevicePath: PciRoot(0x0)/Pci(0x1C,0x0)\n    HpcPciAddress: 0x1C0000\n    HpcState: 0x1\n"
      "    Event event#1 (\"ready\"): notified 1 time\n    calls:\n      SignalEvent -> EFI_SUCCESS",
      "[4] hotplug.initialize_root_hpc\n    => EFI_SUCCESS",
      "[5] hotplug.initialize_root_hpc\n    => EFI_SUCCESS\n    HpcDevicePath: NULL\n    HpcPciAddress: "
      "0xFFFFFFFFFFFFFFFF\n    HpcState: 0x1\n    Event: NULL",
      "[6] hotplug.initialize_root_hpc\n    => EFI_INVALID_PARAMETER\n    HpcDevicePath: \n",
      "HpcState: NULL pointer passed",
      "Event: 0x1234 (not an event of the platform)\n    calls:\n      SignalEvent -> EFI_INVALID_PARAMETER"},
     {R"("event_notified": 1)"}},
    {"a_list_entry_before_any_list_is_refused",
     kRoad,
     R"j({"do": "hotplug.initialize_root_hpc", "path": {"kept": "root_hpc.0"}, "address": 0})j",
     {"=> refused\n    path: no step kept a path named \"root_hpc.0\""},
     {}},
    {"resource_padding",
     kRoad,
     R"j({"do": "hotplug.get_resource_padding", "path": "PciRoot(0x0)/Pci(0x1C,0x0)", "address": "0x1C0000",
         "expect_padding": "buses 8, mem 100 MB, pref 0 MB, io 0 KB", "expect_hpc_state": 3, "expect_attributes": 0},
        {"do": "hotplug.get_resource_padding", "path": "PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Pci(0x3,0x0)",
         "address": "0x2030000", "expect_padding": "buses 3, mem 33 MB, pref 0 MB, io 0 KB"})j",
     {"HpcState: 0x3\n    Attributes: 0 (EfiPaddingPciBus)\n    Padding: 186-byte pool block, buses 8, mem 100 MB",
      "      bus numbers: flags 0x0/0x0, granularity 0, range 0x0-0x0, translation 0x0, length 0x7\n"
      "      memory: flags 0x0/0x0, granularity 32, range 0x0-0x1, translation 0x0, length 0x6400000\n"
      "      memory: flags 0x0/0x6, granularity 32, range 0x0-0x1, translation 0x0, length 0x0\n"
      "      I/O: flags 0x0/0x0, granularity 0, range 0x0-0x1, translation 0x0, length 0x0\n"
      "      8a2b0002000000000000000000000000000000000000000000000000000000000000000000000700000000000000\n",
      "      7900\n"},
     {R"("size": 186)", R"("length": 104857600)", R"("hpc_state": 3)", R"("attributes": 0)", R"("values": {)",
      R"("memory": 104857600,)"}},
    {"resource_padding_with_null_and_odd_arguments",
     kRoad,
     R"j({"do": "hotplug.get_resource_padding", "path": null, "address": "0x1C0000"},
        {"do": "hotplug.get_resource_padding", "path": {"bytes": "02 01 0c 00"}, "address": "0x1C0000"},
        {"do": "hotplug.get_resource_padding", "path": "PciRoot(0x0)", "address": "0x1C0000", "hpc_state": null},
        {"do": "hotplug.get_resource_padding", "path": "PciRoot(0x0)", "address": "0x1C0000", "padding": null,
         "expect_padding": "buses 1, mem 0 MB, pref 0 MB, io 0 KB"},
        {"do": "hotplug.get_resource_padding", "path": "PciRoot(0x0)", "address": "0x1C0000", "attributes": null},
        {"do": "hotplug.get_resource_padding", "path": "PcieRoot(0x1)/Pci(0x1C,0x0)", "address": "0xFFFFFFFFFFFFFFFF"})j",
     {"[2] hotplug.get_resource_padding\n    => EFI_OUT_OF_RESOURCES\n    HpcDevicePath: NULL",
      "HpcState: not written\n    Attributes: not written\n    Padding: NULL",
      "[3] hotplug.get_resource_padding\n    => EFI_OUT_OF_RESOURCES\n    HpcDevicePath: (invalid path)",
      "[4] hotplug.get_resource_padding\n    => EFI_INVALID_PARAMETER",
      "Padding: NULL pointer passed\n    expected padding buses 1", "Attributes: NULL pointer passed",
      "[7] hotplug.get_resource_padding\n    => EFI_SUCCESS\n    HpcDevicePath: PcieRoot(0x1)/Pci(0x1C,0x0)\n"
      "    HpcPciAddress: 0xFFFFFFFFFFFFFFFF\n    HpcState: 0x3"},
     {},
     1},
    {"repeated_calls_answer_from_the_cache",
     kRoad,
     R"j({"do": "hotplug.get_resource_padding", "path": "PciRoot(0x0)/Pci(0x1C,0x0)", "address": "0x1C0000"},
        {"do": "set_variable", "name": "PchSetup", "guid": "4570B7F1-ADE8-4943-8DC3-406472842384",
         "attributes": "NV+BS+RT", "data": "00"},
        {"do": "hotplug.get_resource_padding", "path": "PciRoot(0x0)/Pci(0x1C,0x0)", "address": "0x1C0000",
         "expect_padding": "buses 8, mem 100 MB, pref 0 MB, io 0 KB"},
        {"do": "hotplug.get_resource_padding", "path": "PciRoot(0x1)/Pci(0x1C,0x0)", "address": "0x1C0000",
         "expect_padding": "buses 1, mem 0 MB, pref 0 MB, io 0 KB"})j",
     {"every expectation met"},
     {}},

    {"port_tables_installed_reinstalled_and_uninstalled_at_any_step",
     std::string(R"("variables": [)") + kSetupDevice7Overrides + "], " + kRoad,
     R"j({"do": "hotplug.install_port_table", "protocol": "processor_port", "switches": [0, 1, 0, 0], "handle": "cpu"},
        {"do": "hotplug.install_port_table", "protocol": "device7_port", "handle": "d7",
         "overrides": [{"buses": 5, "memory": 20, "memory_alignment": 3, "prefetchable": 7, "prefetchable_alignment": 2}]},
        {"do": "start", "driver": "hotplug-padding-driver", "expect": "EFI_SUCCESS"},
        {"do": "hotplug.get_root_hpc_list",
         "expect_root_hpcs": ["PciRoot(0x0)/Pci(0x1C,0x0)", "PciRoot(0x0)/Pci(0x1,0x1)"]},
        {"do": "hotplug.get_resource_padding", "path": "PciRoot(0x0)/Pci(0x7,0x0)", "address": "0x070000",
         "expect_padding": "buses 5, mem 20 MB, pref 7 MB, io 0 KB"},
        {"do": "hotplug.reinstall_port_table", "protocol": "device7_port", "handle": "d7",
         "blocks": [{"guid": "196BF9E3-20D7-4B7B-89F9-31C27208C9B9", "data": "000000000000000000000000 0900020003000000"}]},
        {"do": "hotplug.get_resource_padding", "path": "PciRoot(0x0)/Pci(0x7,0x1)", "address": "0x070100",
         "expect_padding": "buses 9, mem 2 MB, pref 3 MB, io 0 KB"},
        {"do": "hotplug.reinstall_port_table", "protocol": "device7_port", "table": "00 00 ff ff"},
        {"do": "hotplug.get_resource_padding", "path": "PciRoot(0x0)/Pci(0x7,0x2)", "address": "0x070200",
         "expect_padding": "buses 1, mem 0 MB, pref 0 MB, io 0 KB"},
        {"do": "hotplug.uninstall_port_table", "protocol": "device7_port"},
        {"do": "hotplug.uninstall_port_table", "protocol": "device7_port", "expect": "EFI_NOT_FOUND"},
        {"do": "hotplug.install_port_table", "protocol": "attached_padding", "interface": null})j",
     {"processor_port table of 76 bytes on handle#1", "=> EFI_SUCCESS\n    device7_port table of 104 bytes on handle#2",
      "device7_port table of 4 bytes on handle#2", "no handle carries the device7_port protocol",
      "attached_padding with a NULL interface on handle#"},
     {},
     0,
     false},
    {"the port tables of the section replace the topology's",
     std::string(R"("hotplug": {"topology": ["chipset 12", "root 01.0 hotplug listed buses=4 mem=64"],
                  "port_tables": [{"protocol": "processor_port", "table": "00 00 24 00"}]})"),
     R"j({"do": "hotplug.get_root_hpc_list", "expect_root_hpcs": []})j",
     {"HpcCount: 0"},
     {}},
    {"physical memory changed between steps",
     kRoad,
     R"j({"do": "hotplug.get_resource_padding", "path": "PciRoot(0x0)/Pci(0x1C,0x0)", "address": "0x1C0000",
         "expect_padding": "buses 8, mem 100 MB, pref 0 MB, io 0 KB"},
        {"do": "hotplug.write_config", "pci": "00:1C.0", "offset": "0x4F", "data": "02"},
        {"do": "hotplug.get_resource_padding", "path": "PciRoot(0x0)/Pci(0x1C,0x0)", "address": "0x1C0001",
         "expect_padding": "buses 1, mem 0 MB, pref 0 MB, io 0 KB"},
        {"do": "hotplug.write_physical", "address": "0xC00E004F", "data": "01"},
        {"do": "hotplug.get_resource_padding", "path": "PciRoot(0x0)/Pci(0x1C,0x0)", "address": "0x1C0002",
         "expect_padding": "buses 8, mem 100 MB, pref 0 MB, io 0 KB"},
        {"do": "hotplug.clear_physical", "address": "0xC00E0000", "length": 4096},
        {"do": "hotplug.get_resource_padding", "path": "PciRoot(0x0)/Pci(0x1C,0x0)", "address": "0x1C0003",
         "expect_padding": "buses 1, mem 0 MB, pref 0 MB, io 0 KB"})j",
     {"00:1C.0 offset 0x4F: 1 byte at 0xC00E004F, seen by the drivers from the next step on",
      "0x1000 bytes from 0xC00E0000 read all ones from the next step on", "every expectation met"},
     {}},
    {"a sideband register written before the start",
     kRoad,
     R"j({"do": "hotplug.write_physical", "address": "0xFD800000", "data": {"u32": 3}},
        {"do": "start", "driver": "hotplug-padding-driver", "expect": "EFI_SUCCESS"},
        {"do": "hotplug.get_root_hpc_list", "expect_root_hpcs": ["PciRoot(0x0)/Pci(0x1C,0x3)"]})j",
     {"every expectation met"},
     {},
     0,
     false},
    {"raw configuration and variables win over the topology",
     std::string(R"("variables": [{"name": "PchSetup", "guid": "4570B7F1-ADE8-4943-8DC3-406472842384",
                                   "attributes": "NV+BS+RT", "data": "00"}],
                    "hotplug": {"topology": ["chipset 12", "root 1C.0 hotplug listed port=1 buses=8 mem=100",
                                             "root 1D.0 hotplug port=9 buses=8 mem=100"],
                                "config": [{"pci": "00:1D.0", "data": ")") +
         kRawRootPort + R"("}]})",
     R"j({"do": "hotplug.get_root_hpc_list", "expect_root_hpcs": []},
        {"do": "hotplug.get_resource_padding", "path": "PciRoot(0x0)/Pci(0x1D,0x0)", "address": "0x1D0000",
         "expect_padding": "buses 1, mem 0 MB, pref 0 MB, io 0 KB"},
        {"do": "check_variable", "name": "PchSetup", "guid": "4570B7F1-ADE8-4943-8DC3-406472842384", "data": "00"})j",
     {"every expectation met"},
     {}},
    {"raw physical memory wins over the topology",
     std::string(R"("physical": [{"address": "0xC00E0000", "data": ")") + kRawRootPort + R"("}], )" + kRoad,
     R"j({"do": "hotplug.get_resource_padding", "path": "PciRoot(0x0)/Pci(0x1C,0x0)", "address": "0x1C0000",
         "expect_padding": "buses 1, mem 0 MB, pref 0 MB, io 0 KB"})j",
     {"every expectation met"},
     {}},
    {"multi-function downstream ports",
     R"("hotplug": {"topology": ["chipset 12", "root 1C.0 hotplug listed port=1 buses=16 mem=100",
                                 "  switch 1.0+ 1.1+ 2", "    @1.1 endpoint 0.1", "endpoint 1F.3"]})",
     R"j({"do": "hotplug.enumerate", "expect_padding": {
          "PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Pci(0x1,0x0)": "buses 7, mem 49 MB, pref 0 MB, io 0 KB",
          "PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Pci(0x1,0x1)": "buses 7, mem 49 MB, pref 0 MB, io 0 KB"}})j",
     {"downstream port 02:01.1 hot-plug: buses 7, mem 49 MB"},
     {}},

    {"a configuration dump with the padding of its ports",
     R"("pci_config_dump": "lspci.txt", "physical": [{"address": "0xFD800000", "data": {"u32": "0x3210"}}],
        "hotplug": {"topology": ["root 1C.0 listed port=1 buses=8 mem=100"]})",
     R"j({"do": "hotplug.get_root_hpc_list", "expect_root_hpcs": ["PciRoot(0x0)/Pci(0x1C,0x0)"]},
        {"do": "hotplug.enumerate_config_space"})j",
     {"00:1C.0 PciRoot(0x0)/Pci(0x1C,0x0) type 4 hot-plug: buses 8, mem 100 MB, pref 0 MB, io 0 KB"},
     {R"("buses": 8,)", R"("memory": 104857600,)", R"("text": "buses 8, mem 100 MB, pref 0 MB, io 0 KB")"},
     0,
     true,
     {{"lspci.txt", kLspciDump}}},
    {"a dump without capabilities is taken with a warning and absent setup variables are named",
     R"("pci_config_dump": "lspci.txt")",
     R"j({"do": "hotplug.enumerate_config_space"})j",
     {"/lspci.txt: 2 of 2 functions hold only 64 bytes of configuration space (bytes 0x40 to 0xFFF are missing and "
      "read as all ones), so their capability lists cannot be seen: a bridge among them has no PCI Express "
      "capability and no hot-plug slot; the bridges: 00:1c.0. Capture as root: lspci -xxxx",
      "00:1C.0 PciRoot(0x0)/Pci(0x1C,0x0) (no PCI Express capability: only 64 bytes captured)\n",
      "PchSetup: absent, read as all zero: no chipset root port is listed, and chipset root ports get no padding\n",
      "SaSetup: absent, read as all zero: processor root ports get no padding, and prefetchable padding is 32-bit\n",
      "Setup: absent, read as all zero: no override applies\n"},
     {R"("warnings": [)", "lspci.txt: 2 of 2 functions hold only 64 bytes", R"("captured_bytes": 64,)",
      R"("name": "PchSetup",)", R"("present": false,)", R"("port_type": null,)"},
     0,
     true,
     {{"lspci.txt", kShortLspciDump}}},
    {"a malformed configuration dump stops the scenario",
     R"("pci_config_dump": "lspci.txt")",
     "",
     {"lspci.txt:2: a line of configuration bytes holds 16 bytes, this one 2"},
     {},
     2,
     true,
     {{"lspci.txt", "00:1c.0 PCI bridge\n00: 86 80\n"}}},

    {"a bad topology line is refused at its own place in the file",
     R"("hotplug": {"topology": ["chipset 12",
                                "root 1C.0 hotplug listed port=1 mem=1GB"]})",
     "",
     {"/scenario.json:2:33: the scenario: \"platform\": \"hotplug\": \"topology\"[1]: topology line 2: mem= takes a "
      "whole number from 0 to 65535 (megabytes), not \"1GB\""},
     {},
     2},
    {"the port HOBs from their fields",
     std::string(R"("variables": [)") + kSetupAttachedOverrides + R"(],
        "hotplug": {"topology": ["root 01.0 hotplug listed buses=4 mem=64 io=4"],
                    "device7_ports": {"functions": [2, 0, 0, 0], "enabled": [1, 0, 0, 0], "listed": [1, 0, 0, 0]},
                    "attached_controllers": [{"valid": 1, "kind": 2, "port_number": 1}],
                    "port_tables": [{"protocol": "attached_padding", "overrides": [{"buses": 6, "memory": 30,
                                     "memory_alignment": 4, "prefetchable": 10, "prefetchable_alignment": 5}]}]})",
     R"j({"do": "hotplug.get_root_hpc_list",
         "expect_root_hpcs": ["PciRoot(0x0)/Pci(0x1,0x0)", "PciRoot(0x0)/Pci(0x7,0x2)"]},
        {"do": "hotplug.get_resource_padding", "path": "PciRoot(0x0)/Pci(0x1,0x0)", "address": "0x010000",
         "expect_padding": "buses 6, mem 30 MB, pref 10 MB, io 0 KB"})j",
     {"memory: flags 0x0/0x0, granularity 32, range 0x0-0xF, translation 0x0, length 0x1E00000",
      "memory: flags 0x0/0x6, granularity 32, range 0x0-0x1F, translation 0x0, length 0xA00000"},
     {}},
};

// The whole scenario file of a case: the settle delay skipped, the case's
// platform members, the driver's start unless the case starts it itself, then
// the case's steps.
std::string scenario_text(const ScenarioCase& c) {
  return std::string(R"({"platform": {"hobs": [{"guid": "3FCA54F6-E1A2-4B20-BE76-926B4B48BFAA"}])") +
         (c.platform.empty() ? "" : ", ") + c.platform + R"(},
  "steps": [)" +
         (c.start_first ? kStart : "") + (c.start_first && !c.steps.empty() ? ", " : "") + c.steps + "]}";
}

class HotplugScenarios : public ::testing::TestWithParam<ScenarioCase> {};

TEST_P(HotplugScenarios, GiveTheSameReportInBothModesWithTheExpectedOutputs) {
  const ScenarioCase& c = GetParam();
  // Also positional. The platform, the steps and start_first are already folded into the scenario
  // text, so they are not passed on. The name goes on in the table's spelling, not in the cleaned
  // form used for the test name.
  scenario_table::run_scenario_case(
      scenario_table::Case{c.name, scenario_text(c), c.expected, c.expected_json, c.exit_code, c.files});
}

INSTANTIATE_TEST_SUITE_P(Cases, HotplugScenarios, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name)
    if (ch == ' ' || ch == '-' || ch == '\'') ch = '_';
  return name;
});

}  // namespace
