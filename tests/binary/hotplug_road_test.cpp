// The shipped hotplug-padding-driver.efi on the road of its controllers: a PCI bus
// driver stand-in lists and initialises the root hot-plug controllers and asks
// every root port and hot-plug downstream port for its padding. The loaded image
// must give the answers the native build gives, descriptor for descriptor.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/startup.h"
#include "hotplug/entry.h"
#include "sim/pci/bus_driver.h"
#include "sim/pci/topology_text.h"
#include "sim/pe/runner.h"
#include "sim/platform.h"
#include "sim/text.h"
#include "tests/binary/child.h"

namespace {

struct Road {
  const char* name;
  std::vector<std::string> lines;
};
void PrintTo(const Road& r, std::ostream* os) { *os << r.name; }

const Road kRoads[] = {
    {"default", sim::pci::default_road()},
    {"root_bridge_1",
     {"chipset 28", "root 01.1 bridge=1 hotplug listed buses=20 mem=500 io=8", "  switch 0+ 1+ 2",
      "    @1 switch 3+ 4+ 5+", "root 1C.4 hotplug listed port=5 buses=6 mem=40"}},
    {"three_switches_deep",
     {"chipset 12", "root 1D.0 hotplug listed port=9 buses=64 mem=4096 io=16", "  switch 1+ 2+",
      "    @1 switch 0+ 1 2+", "      @0 switch 0+ 1+ 2+ 3+", "        @3 endpoint", "    @2 endpoint"}},
};

// One build_topology call fills all three. The setup and the tables have done their work once
// set_up installs them, while the model is needed again when enumerate walks it.
struct Platform {
  sim::pci::Model model;
  sim::ports::Setup setup;
  sim::ports::Tables tables;
};

void set_up(sim::Platform& p, Platform& road, const Road& r) {
  std::string error;
  // ADD_FAILURE records the error without leaving the function, so the steps below still run.
  if (!sim::pci::build_topology(r.lines, road.model, road.setup, road.tables, &error)) ADD_FAILURE() << error;
  p.hobs.add_guid(startup::kSettleSkipHobGuid, {});
  road.model.publish(p.hardware);
  road.setup.install(p.variables);
  road.tables.install(p.protocols);
}

EFI_PCI_HOT_PLUG_INIT_PROTOCOL* published(sim::Platform& p) {
  // Null at first, so a lookup that writes nothing yields null. The status is dropped, which
  // leaves the pointer for the caller to test.
  void* interface = nullptr;
  p.protocols.locate_protocol(EFI_PCI_HOT_PLUG_INIT_PROTOCOL_GUID, nullptr, &interface);
  return static_cast<EFI_PCI_HOT_PLUG_INIT_PROTOCOL*>(interface);
}

// Every answer, with the raw padding bytes, as one text.
std::string answers(const sim::pci::Enumeration& e) {
  std::string out = "list " + sim::status_name(e.list_status) + "\n";
  for (const sim::pci::RootHpc& h : e.root_hpcs)
    out += "hpc " + h.path + " " + sim::status_name(h.init_status) + " " + std::to_string(h.init_state) +
           (h.same_paths ? "" : " different paths") + "\n";
  for (const sim::pci::PaddingAnswer& a : e.answers) {
    // The raw bytes stand beside the summary so that two paddings with the same summary but a
    // different flag or range still compare unequal.
    out += a.path + " " + sim::status_name(a.status) + " state " + std::to_string(a.state) + " attributes " +
           std::to_string(a.attributes) + " " + sim::pci::describe(a.summary) + " " +
           (a.decoded.ok ? "decoded" : a.decoded.error) + "\n  " + sim::hex(a.bytes.data(), a.bytes.size()) + "\n";
  }
  return out;
}

class HotplugImageRoad : public ::testing::TestWithParam<Road> {};

TEST_P(HotplugImageRoad, AnswersAsTheNativeBuild) {
  const Road& road = GetParam();
  const std::string native = test_child::run([&] {
    sim::Platform p;
    Platform r;
    set_up(p, r, road);
    // This text cannot match the loaded run, whose answers begin with "list ", so a failed native
    // start shows up in the comparison below.
    if (p.start_driver(HotplugPaddingDriverEntry) != EFI_SUCCESS) return std::string("native start failed");
    return answers(sim::pci::enumerate(published(p), r.model));
  });

  sim::Platform p;
  Platform r;
  set_up(p, r, road);
  std::string error;
  auto runner = sim::pe::Runner::create(p, &error);
  ASSERT_NE(runner, nullptr) << error;
  const sim::pe::LoadedImage* image = runner->load(std::string(DXE_EFI_DIR) + "/hotplug-padding-driver.efi", &error);
  ASSERT_NE(image, nullptr) << error;
  EFI_STATUS status = EFI_NOT_STARTED;
  ASSERT_TRUE(runner->start(*image, &status).returned());
  ASSERT_EQ(status, EFI_SUCCESS);
  EFI_PCI_HOT_PLUG_INIT_PROTOCOL* protocol = published(p);
  ASSERT_NE(protocol, nullptr);
  // Declared outside the lambda because the answers are read after the run has returned.
  sim::pci::Enumeration e;
  const sim::pe::Outcome outcome = runner->run([&] { e = sim::pci::enumerate(protocol, r.model); });
  ASSERT_TRUE(outcome.returned()) << outcome.describe();
  EXPECT_EQ(answers(e), native);
  // Two empty lists would compare equal and leave the loop below nothing to check.
  EXPECT_FALSE(e.answers.empty());
  for (const sim::pci::PaddingAnswer& a : e.answers) {
    EXPECT_EQ(a.status, EFI_SUCCESS) << a.path;
    EXPECT_TRUE(a.decoded.ok) << a.path << ": " << a.decoded.error;
  }
  // Only the list records and the driver record stay: the padding buffers went back.
  EXPECT_EQ(p.pool.outstanding(), e.root_hpcs.size() + 1) << p.pool.report();
}

INSTANTIATE_TEST_SUITE_P(Roads, HotplugImageRoad, ::testing::ValuesIn(kRoads),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// dxe-host's hot-plug step fails the boot when an answer is not the expected one,
// in both modes.
TEST(HotplugDxeHost, AWrongExpectedPaddingFailsTheBoot) {
  // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array,
  // not a pointer to a literal.
  char dir[] = "/tmp/hotplug-scenario-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/road.json";
  {
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Only the bus count is wrong: the port answers 3 buses and 33 MB, and the scenario expects 2
    // buses and 33 MB.
    std::fputs(R"json({"platform": {"hobs": [{"guid": "3FCA54F6-E1A2-4B20-BE76-926B4B48BFAA"}],
      "hotplug": {"topology": ["chipset 12", "root 1C.0 hotplug listed port=1 buses=8 mem=100",
                               "  switch 1+ 2+ 3+ 4"]}},
      "steps": [{"do": "start", "driver": "hotplug-padding-driver"},
                {"do": "hotplug.enumerate", "expect_root_hpcs": ["PciRoot(0x0)/Pci(0x1C,0x0)"],
                 "expect_padding": {"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Pci(0x3,0x0)": "buses 2, mem 33 MB, pref 0 MB, io 0 KB"}}]})json",
               f);
    // Closing flushes the text, which has to be in the file before dxe-host opens it.
    std::fclose(f);
  }
  // The empty entry runs through the loader. The other begins with a space because it is appended
  // straight after the quoted file name.
  for (const char* mode : {"", " --native"}) {
    std::string out, err;
    const int code = test_child::command(std::string("'") + DXE_HOST_PATH + "' boot '" + file + "'" + mode, &out, &err);
    EXPECT_EQ(code, 1) << mode << out << err;
    EXPECT_NE(out.find("Pci(0x3,0x0): expected buses 2, mem 33 MB"), std::string::npos) << out;
    EXPECT_NE(out.find("downstream port 02:03.0 hot-plug: buses 3, mem 33 MB"), std::string::npos) << out;
  }
  std::string ignored;
  test_child::command(std::string("rm -rf '") + dir + "'", &ignored, &ignored);
}

}  // namespace
