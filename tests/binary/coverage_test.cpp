// The loader's coverage hooks on the fuzzers' coverage build of
// image-security-driver.efi and on the shipped image: the counter and PC-table
// sections are found, the PCs point into the image's code, running the driver
// moves its counters, and a data snapshot puts the driver's data back while the
// counters keep counting.
#include "sim/pe/coverage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "sim/pe/runner.h"
#include "sim/platform.h"

namespace {

const std::string kCoverageImage = std::string(DXE_EFI_DIR) + "/../efi-coverage/image-security-driver.efi";
const std::string kShippedImage = std::string(DXE_EFI_DIR) + "/image-security-driver.efi";

struct Loaded {
  sim::Platform p;
  std::unique_ptr<sim::pe::Runner> runner;
  const sim::pe::LoadedImage* image = nullptr;
  explicit Loaded(const std::string& path) {
    std::string error;
    runner = sim::pe::Runner::create(p, &error);
    if (runner) image = runner->load(path, &error);
    EXPECT_NE(image, nullptr) << error;
  }
  size_t counted() const {
    sim::pe::CoverageSections c;
    std::string error;
    if (!sim::pe::find_coverage(*image, &c, &error)) return 0;
    return static_cast<size_t>(std::count_if(c.counters, c.counters + c.edges, [](uint8_t v) { return v != 0; }));
  }
};

TEST(Coverage, TheCoverageBuildHasOnePcInItsCodePerCounter) {
  Loaded l(kCoverageImage);
  ASSERT_NE(l.image, nullptr);
  sim::pe::CoverageSections c;
  std::string error;
  ASSERT_TRUE(sim::pe::find_coverage(*l.image, &c, &error)) << error;
  EXPECT_GT(c.edges, 100u);
  for (size_t i = 0; i < c.edges; ++i) ASSERT_TRUE(l.image->in_code(c.pcs[2 * i])) << "PC " << i;
  EXPECT_EQ(l.counted(), 0u);
}

TEST(Coverage, TheShippedImageHasNoCoverageSections) {
  Loaded l(kShippedImage);
  ASSERT_NE(l.image, nullptr);
  sim::pe::CoverageSections c;
  std::string error;
  EXPECT_FALSE(sim::pe::find_coverage(*l.image, &c, &error));
  EXPECT_NE(error.find("not a coverage build"), std::string::npos) << error;
  EXPECT_FALSE(sim::pe::register_coverage(*l.image, &error));
}

TEST(Coverage, RunningTheDriverCountsAndASnapshotRestoresItsDataButNotTheCounters) {
  Loaded l(kCoverageImage);
  ASSERT_NE(l.image, nullptr);
  const sim::pe::DataSnapshot before_start(*l.image);
  ASSERT_GT(before_start.bytes(), 0u);
  EFI_STATUS status = EFI_NOT_STARTED;
  ASSERT_TRUE(l.runner->start(*l.image, &status).returned());
  ASSERT_EQ(status, EFI_SUCCESS);
  const size_t counted = l.counted();
  EXPECT_GT(counted, 10u);

  // The entry cached the system table in the module state: the data differs from
  // the copy taken before, and is that copy again after restore().
  EXPECT_FALSE(before_start.unchanged());
  const sim::pe::DataSnapshot after_start(*l.image);
  before_start.restore();
  EXPECT_TRUE(before_start.unchanged());
  EXPECT_FALSE(after_start.unchanged());
  EXPECT_EQ(l.counted(), counted);
  after_start.restore();
  EXPECT_TRUE(after_start.unchanged());
}

}  // namespace
