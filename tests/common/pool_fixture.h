// The fixture of the common helpers' tests: a platform whose boot services the
// helpers use, and no pool block left at the end.
#pragma once

#include <gtest/gtest.h>

#include "common/platform.h"
#include "sim/platform.h"

namespace common_test {

struct PoolFixture : ::testing::Test {
  sim::Platform p;
  void SetUp() override { platform::firmware.boot_services = p.boot_services(); }
  void TearDown() override { EXPECT_EQ(p.pool.outstanding(), 0u) << p.pool.report(); }
};

}  // namespace common_test
