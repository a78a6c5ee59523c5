// Every kind of JSON report follows docs/report.schema.json, as an outside
// validator (python3-jsonschema) reads it: the boot of every bundled scenario,
// verify-image with and without an update, padding from a topology and from a
// dump. The validator itself catches the faults the schema is there for (a key
// that is not snake_case, padding as a string, a missing schema_version).
// The scenario tables check each of their cases' reports the same way
// (tests/binary/scenario_table.h).
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/binary/child.h"

namespace {

const std::string kSource = DXE_SOURCE_DIR;

std::string check_command(const std::vector<std::string>& files) {
  std::string line = "python3 '" + kSource + "/tests/json/check_reports.py' '" + kSource + "/docs/report.schema.json'";
  for (const std::string& f : files) line += " '" + f + "'";
  return line;
}

class JsonReports : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dxe-json-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::string ignored;
    test_child::command("rm -rf '" + dir_ + "'", &ignored, &ignored);
  }
  std::string save(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  std::string dir_;
};

TEST_F(JsonReports, EveryCommandFollowsTheSchema) {
  const std::string sb = kSource + "/scenarios/secure-boot/";
  const std::string topology = save("pc.topology",
                                    "chipset 12\nroot 1C.0 hotplug listed port=1 buses=32 mem=1000\n"
                                    "  switch 1+ 2+ 3+ 4\n    @1 switch 0+ 1+\n");
  const std::string dump = save("lspci.txt",
                                "00:1c.0 PCI bridge: x\n00: 86 80 38 7a 00 00 10 00 00 00 04 06 00 00 01 00\n"
                                "10: 00 00 00 00 00 00 00 00 00 01 01 00 00 00 00 00\n"
                                "20: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                                "30: 00 00 00 00 40 00 00 00 00 00 00 00 00 00 00 00\n");
  const struct {
    const char* name;
    std::string arguments;
  } runs[] = {
      {"default", "boot --json"},
      {"launch_other_owner", "boot --json '" + kSource + "/scenarios/launch-other-owner.json'"},
      {"verify", "verify-image --json --db " + sb + "db.esl --dbx " + sb + "dbx.esl " + sb + "signed.efi " + sb +
                     "revoked.efi " + sb + "unsigned.efi"},
      {"verify_update", "verify-image --json --db " + sb + "db.esl --apply-update dbx=" + sb + "dbx.esl " + sb +
                            "signed.efi " + sb + "revoked.efi"},
      {"padding_topology", "padding --json --topology '" + topology + "'"},
      {"padding_dump", "padding --json '" + dump + "'"},
  };
  std::vector<std::string> files;
  for (const auto& run : runs) {
    const test_child::HostRun r = test_child::dxe_host(run.arguments);
    EXPECT_NE(r.out, "") << run.name << ": " << r.err;
    files.push_back(save(std::string(run.name) + ".json", r.out));
  }
  std::string out, err;
  EXPECT_EQ(test_child::command(check_command(files), &out, &err), 0) << out << err;
}

// A port of a padding report, its padding given as `padding`.
std::string padding_report(const std::string& padding) {
  return R"j({"schema_version": 1, "report": "padding", "inputs": {"dumps": [], "topology": null, "efivars": null,
      "sideband": []}, "warnings": [], "driver_start": "EFI_SUCCESS", "enumeration": "EFI_SUCCESS",
      "setup_variables": [], "root_hpcs": [], "summary": "",
      "ports": [{"pci": "00:1C.0", "root_bridge": 0, "bus": 0, "device": 28, "function": 0, "depth": 0,
                 "path": "PciRoot(0x0)/Pci(0x1C,0x0)", "port_type": 4, "hot_plug": true, "captured_bytes": null,
                 "asked": true, "padding": )j" +
         padding + "}]}";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(JsonReports, TheSchemaCatchesWhatItIsFor) {
  const std::string boot = test_child::dxe_host("boot --json").out;
  const std::string padding_numbers = R"({"buses": 8, "memory": 104857600, "memory_alignment": 1, "prefetchable": 0,
      "prefetchable_alignment": 1, "prefetchable_granularity": 32, "io": 0, "text": "buses 8, mem 100 MB, pref 0 MB, io 0 KB"})";
  std::string out, err;
  for (const std::string& good : {boot, padding_report(padding_numbers)})
    ASSERT_EQ(test_child::command(check_command({save("good.json", good)}), &out, &err), 0) << out << err;
  const std::pair<const char*, std::string> bad[] = {
      {"a key with a space", replaced(boot, "\"configuration_tables\"", "\"configuration tables\"")},
      {"a key in camel case", replaced(boot, "\"halted_at_step\"", "\"haltedAtStep\"")},
      {"no schema_version", replaced(boot, "\"schema_version\": 1,", "")},
      {"padding as a string", padding_report("\"buses 8, mem 100 MB, pref 0 MB, io 0 KB\"")},
      {"a padding size as a string", padding_report(replaced(padding_numbers, "104857600", "\"100 MB\""))},
      {"an array of images", R"([{"image": "a.efi"}])"},
  };
  for (const auto& [what, text] : bad) {
    SCOPED_TRACE(what);
    EXPECT_EQ(test_child::command(check_command({save("bad.json", text)}), &out, &err), 1) << out << err;
  }
}

}  // namespace
