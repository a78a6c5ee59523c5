// One case of a table of small dxe-host scenarios: the scenario text, what its
// text report (with the service calls, --calls) and --json report must hold, and
// its exit code, and files to write beside it. run_scenario_case runs it
// through the loader and natively, in both formats, checks that the two modes
// give the same report byte for byte, and that the JSON report follows the
// schema.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/binary/child.h"

namespace scenario_table {

struct Case {
  const char* name;
  std::string scenario;                    // a whole scenario file
  std::vector<std::string> expected;       // in the text report
  std::vector<std::string> expected_json;  // in the --json report
  int exit_code = 0;
  std::vector<std::pair<std::string, std::string>> files = {};  // written beside the scenario
};
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The report follows docs/report.schema.json, as python3-jsonschema reads it.
inline void expect_schema(const std::string& dir, const std::string& report) {
  const std::string file = dir + "/report.json";
  std::ofstream(file) << report;
  const std::string source = DXE_SOURCE_DIR;
  std::string out, err;
  EXPECT_EQ(test_child::command("python3 '" + source + "/tests/json/check_reports.py' '" + source +
                                    "/docs/report.schema.json' '" + file + "'",
                                &out, &err),
            0)
      << out << err;
}

inline void run_scenario_case(const Case& c) {
  char pattern[] = "/tmp/scenario-table-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string file = dir + "/scenario.json";
  std::ofstream(file) << c.scenario;
  for (const auto& [name, text] : c.files) std::ofstream(dir + "/" + name) << text;
  for (const char* format : {" --calls", " --json"}) {
    std::string loader, native, err;
    const std::string command = std::string("'") + DXE_HOST_PATH + "' boot '" + file + "'" + format;
    EXPECT_EQ(test_child::command(command, &loader, &err), c.exit_code) << loader << err;
    EXPECT_EQ(test_child::command(command + " --native", &native, &err), c.exit_code) << native << err;
    EXPECT_EQ(loader, native);
    // A refused scenario says why on standard error.
    const std::string& shown = c.exit_code == 2 ? err : loader;
    for (const std::string& want : std::string(format) == " --calls" ? c.expected : c.expected_json)
      EXPECT_NE(shown.find(want), std::string::npos) << "missing:\n" << want << "\nin:\n" << shown;
    if (std::string(format) == " --json" && c.exit_code != 2) expect_schema(dir, loader);
  }
  std::string ignored;
  test_child::command("rm -rf '" + dir + "'", &ignored, &ignored);
}

}  // namespace scenario_table

// A parameterised suite over a table of cases, one test per case, named by it.
#define SCENARIO_TABLE(Suite, cases)                                                                                   \
  class Suite : public ::testing::TestWithParam<scenario_table::Case> {};                                              \
  TEST_P(Suite, GiveTheSameReportInBothModesWithTheExpectedOutputs) { scenario_table::run_scenario_case(GetParam()); } \
  INSTANTIATE_TEST_SUITE_P(Cases, Suite, ::testing::ValuesIn(cases),                                                   \
                           [](const auto& info) { return std::string(info.param.name); })
