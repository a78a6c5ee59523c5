// dxe-host padding: a topology file, a configuration dump with setup variables
// from an efivarfs folder and sideband values, each giving the same report
// through the shipped image and --native (text and --json); the padding it
// prints is the driver's (the same as a boot of the same topology); bad input
// stops it with the file, the line and the reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/binary/child.h"
#include "tests/binary/lspci_text.h"
#include "tools/dxe-host/core/json.h"

namespace {

using test_child::dxe_host;
using test_child::HostRun;

const std::string kLspci = lspci_text::hotplug_root_port_and_lpc();

class Padding : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dxe-padding-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::string ignored;
    test_child::command("rm -rf '" + dir_ + "'", &ignored, &ignored);
  }
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // The PchSetup variable as an efivarfs file: attributes, then 2047 bytes with
  // chipset root port 0 switched on (591) and port number 1's padding: 8 buses
  // (1311), 100 MB (1339), 4 KB of I/O (1395).
  std::string efivars() const {
    const std::string folder = dir_ + "/efivars";
    std::string ignored;
    test_child::command("mkdir -p '" + folder + "'", &ignored, &ignored);
    std::string data(4 + 2047, '\0');
    data[0] = 0x07;
    data[4 + 591] = 1;
    data[4 + 1311] = 8;
    data[4 + 1339] = 100;
    data[4 + 1395] = 4;
    std::ofstream(folder + "/PchSetup-4570b7f1-ade8-4943-8dc3-406472842384", std::ios::binary) << data;
    return folder;
  }
  // Runs padding through the loader and natively, text and --json; both modes
  // must give the same bytes. Returns the text report.
  HostRun both_modes(const std::string& arguments, int code) const {
    const HostRun text = dxe_host("padding " + arguments);
    EXPECT_EQ(text.code, code) << text.out << text.err;
    EXPECT_EQ(dxe_host("padding --native " + arguments).out, text.out);
    const HostRun json = dxe_host("padding --json " + arguments);
    EXPECT_EQ(json.code, code) << json.err;
    EXPECT_EQ(dxe_host("padding --json --native " + arguments).out, json.out);
    return text;
  }
  std::string dir_;
};

TEST_F(Padding, ATopologyFileGivesEachPortThePaddingOfABoot) {
  const std::string topology =
      write("pc.topology",
            "# the default road\nchipset 12\nroot 1C.0 hotplug listed port=1 buses=32 mem=1000\n"
            "  switch 1+ 2+ 3+ 4\nroot 01.0 hotplug listed buses=4 mem=64 io=4\n");
  const HostRun r = both_modes("--topology '" + topology + "'", 0);
  for (const char* line : {
           "root hot-plug controllers:\n  PciRoot(0x0)/Pci(0x1C,0x0)\n  PciRoot(0x0)/Pci(0x1,0x0)\n",
           "  00:1C.0 PciRoot(0x0)/Pci(0x1C,0x0) root port, hot-plug slot: buses 32, mem 1000 MB, pref 0 MB, io 0 KB\n",
           "      03:03.0 PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Pci(0x3,0x0) switch downstream port, hot-plug slot: "
           "buses 11, mem 333 MB, pref 0 MB, io 0 KB\n",
           "      03:04.0 PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Pci(0x4,0x0) switch downstream port\n",
           "  00:01.0 PciRoot(0x0)/Pci(0x1,0x0) root port, hot-plug slot: buses 4, mem 64 MB, pref 0 MB, io 4 KB\n",
       })
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin:\n" << r.out;
  // The JSON report gives the same padding as numbers.
  const dxe_host::json::Value report =
      dxe_host::json::parse(dxe_host("padding --json --topology '" + topology + "'").out, "padding report");
  EXPECT_EQ(report.find("report")->text(), "padding");
  bool found = false;
  for (const dxe_host::json::Value& port : report.find("ports")->items()) {
    if (port.find("pci")->text() != "03:03.0") continue;
    found = true;
    const dxe_host::json::Value& padding = *port.find("padding");
    EXPECT_EQ(padding.find("buses")->as_u64(), std::optional<uint64_t>(11));
    EXPECT_EQ(padding.find("memory")->as_u64(), std::optional<uint64_t>(333ull << 20));
  }
  EXPECT_TRUE(found) << "no port 03:03.0";
}

TEST_F(Padding, ADumpWithSetupVariablesAndSidebandValues) {
  const std::string dump = write("lspci.txt", kLspci);
  // Port 0 of the row at sideband port 0x80 answers at function 0.
  const HostRun r = both_modes("'" + dump + "' --efivars '" + efivars() + "' --sideband 0x80=0x3210", 0);
  for (const char* line : {"configuration dump: ", "sideband register 0x80: 0x00003210\n", "  PchSetup: 2047 bytes\n",
                           "  SaSetup: absent, read as all zero: processor root ports get no padding",
                           "root hot-plug controllers:\n  PciRoot(0x0)/Pci(0x1C,0x0)\n",
                           "  00:1C.0 PciRoot(0x0)/Pci(0x1C,0x0) root port, hot-plug slot: buses 8, mem 100 MB, pref 0 "
                           "MB, io 4 KB\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin:\n" << r.out;
  EXPECT_EQ(r.out.find("warning: no sideband register given"), std::string::npos) << r.out;
  // Without the sideband register the chipset root port is looked for at function 7: said as a warning.
  const HostRun without = dxe_host("padding '" + dump + "' --efivars '" + efivars() + "'");
  EXPECT_NE(without.out.find("warning: no sideband register given (--sideband ID=VALUE)"), std::string::npos)
      << without.out;
  EXPECT_NE(without.out.find("  PciRoot(0x0)/Pci(0x1C,0x7)\n"), std::string::npos) << without.out;
}

TEST_F(Padding, BadInputIsRefusedWithItsPlaceAndReason) {
  const std::string bad_topology = write("bad.topology", "chipset 12\nroot 1C.0 hotplug listed port=1 mem=1GB\n");
  const std::string bad_dump = write("bad.txt", "00:1c.0 PCI bridge\n00: 86 80\n");
  const std::string short_variable = dir_ + "/short";
  std::string ignored;
  test_child::command("mkdir -p '" + short_variable + "' && printf '\\007\\000' > '" + short_variable +
                          "/Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9'",
                      &ignored, &ignored);
  const std::string good = write("good.topology", "root 1C.0 hotplug port=1\n");
  const struct {
    std::string arguments;
    std::string says;
  } cases[] = {
      {"", "give a configuration dump (DUMP...) or --topology FILE"},
      {"--topology '" + bad_topology + "'",
       bad_topology + ":2: mem= takes a whole number from 0 to 65535 (megabytes), not \"1GB\""},
      {"'" + bad_dump + "'", bad_dump + ":2: a line of configuration bytes holds 16 bytes, this one 2"},
      {"'" + dir_ + "/missing.txt'", "missing.txt: cannot be read"},
      {"--topology '" + good + "' --efivars '" + dir_ + "/nothing'", "nothing: not a folder"},
      {"--topology '" + good + "' --efivars '" + short_variable + "'",
       "shorter than the 4 attribute bytes of an efivarfs file"},
      {"--topology '" + good + "' --sideband 0x100=1", "--sideband takes ID=VALUE"},
      {"--topology '" + good + "' --sideband 0x80=0x100000000", "--sideband takes ID=VALUE"},
      {"--topology '" + good + "' --frobnicate", "unknown option \"--frobnicate\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const HostRun r = dxe_host("padding " + c.arguments);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "") << "nothing may run";
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

}  // namespace
