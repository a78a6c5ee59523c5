// dxe-host boot of the bundled scenario, through the shipped images: the launch
// steps meet their expectations and the variable dump of the RequestLaunch step
// holds the option the driver is meant to write.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "sim/launch/road.h"
#include "tests/binary/child.h"

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The number of the step whose report line starts with "[N] launch.request_launch".
unsigned request_step(const std::string& report) {
  const size_t at = report.find("] launch.request_launch");
  if (at == std::string::npos) return 0;
  const size_t open = report.rfind('[', at);
  return static_cast<unsigned>(std::stoul(report.substr(open + 1, at - open - 1)));
}

TEST(LaunchDxeHost, TheOptionIsInTheDumpOfTheRequestStep) {
  char pattern[] = "/tmp/launch-dxe-host-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  std::string out;
  std::string err;
  test_child::command(
      std::string("'") + DXE_HOST_PATH + "' boot --images '" + DXE_EFI_DIR + "' --dump-variables '" + dir + "'", &out,
      &err);
  const unsigned step = request_step(out);
  ASSERT_NE(step, 0u) << out << err;
  EXPECT_NE(out.find("launch.request_launch: road of one launch"), std::string::npos);
  const size_t request_at = out.find("] launch.request_launch");
  EXPECT_NE(out.find("=> EFI_SUCCESS (as expected)", request_at), std::string::npos) << out;
  EXPECT_NE(out.find("] launch.application"), std::string::npos);

  char folder[8];
  std::snprintf(folder, sizeof folder, "%03u", step);
  const std::string global = "-8be4df61-93ca-11d2-aa0d-00e098032b8c";
  std::vector<uint8_t> expected = {7, 0, 0, 0};
  const std::vector<uint8_t> option = sim::LaunchRoad::expected_option();
  expected.insert(expected.end(), option.begin(), option.end());
  EXPECT_EQ(read_file(dir + "/" + folder + "/SysPrep0000" + global), expected);
  EXPECT_EQ(read_file(dir + "/" + folder + "/SysPrepOrder" + global), (std::vector<uint8_t>{7, 0, 0, 0, 0, 0}));
  // Before the request there is none.
  std::snprintf(folder, sizeof folder, "%03u", step - 1);
  EXPECT_TRUE(read_file(dir + "/" + folder + "/SysPrep0000" + global).empty());
  test_child::command("rm -rf '" + dir + "'", &out, &err);
}

}  // namespace
