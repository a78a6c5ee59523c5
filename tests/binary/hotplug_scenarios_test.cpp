// Small dxe-host scenarios of the hot-plug area, one per case: the protocol
// members with any argument, the port protocol tables, physical memory changed
// between steps, raw platform input beside the topology model, and configuration
// dumps. Each runs through the loader and natively; the two reports must be the
// same byte for byte (text and --json), and hold what the case expects.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/binary/child.h"

namespace {

struct ScenarioCase {
  const char* name;
  std::string platform;  // members of "platform" besides the settle-skip HOB
  std::string steps;     // the steps after the hot-plug driver's start
  std::vector<std::string> expected;       // in the text report
  std::vector<std::string> expected_json;  // in the --json report
  int exit_code = 0;
};
void PrintTo(const ScenarioCase& c, std::ostream* os) { *os << c.name; }

const char* const kRoad =
    R"("hotplug": {"topology": ["chipset 12", "root 1C.0 hotplug listed port=1 buses=8 mem=100",
                                "  switch 1+ 2+ 3+ 4"]})";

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
     {R"("size": 186)", R"("length": 104857600)", R"("HpcState": 3)", R"("Attributes": 0)"}},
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
      "Padding: NULL pointer passed\n    expected padding buses 1",
      "Attributes: NULL pointer passed",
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
};

std::string write_scenario(const std::string& dir, const ScenarioCase& c) {
  const std::string file = dir + "/scenario.json";
  std::ofstream(file) << R"({"platform": {"hobs": [{"guid": "3FCA54F6-E1A2-4B20-BE76-926B4B48BFAA"}])"
                      << (c.platform.empty() ? "" : ", ") << c.platform << R"(},
  "steps": [{"do": "start", "driver": "hotplug-padding-driver", "expect": "EFI_SUCCESS"}, )"
                      << c.steps << "]}";
  return file;
}

class HotplugScenarios : public ::testing::TestWithParam<ScenarioCase> {};

TEST_P(HotplugScenarios, GiveTheSameReportInBothModesWithTheExpectedOutputs) {
  const ScenarioCase& c = GetParam();
  char pattern[] = "/tmp/hotplug-scenarios-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string file = write_scenario(dir, c);
  for (const char* format : {"", " --json"}) {
    std::string loader, native, err;
    const std::string command = std::string("'") + DXE_HOST_PATH + "' boot '" + file + "'" + format;
    EXPECT_EQ(test_child::command(command, &loader, &err), c.exit_code) << loader << err;
    EXPECT_EQ(test_child::command(command + " --native", &native, &err), c.exit_code) << native << err;
    EXPECT_EQ(loader, native);
    for (const std::string& want : std::string(format).empty() ? c.expected : c.expected_json)
      EXPECT_NE(loader.find(want), std::string::npos) << "missing:\n" << want << "\nin:\n" << loader;
  }
  std::string ignored;
  test_child::command("rm -rf '" + dir + "'", &ignored, &ignored);
}

INSTANTIATE_TEST_SUITE_P(Cases, HotplugScenarios, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
