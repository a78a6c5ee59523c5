// GUID names: each name and each GUID registered once. A second registration
// would make the scenario spelling or the report label depend on link order, so
// it stops the tool at start, as a second step kind does.
#include <gtest/gtest.h>

#include "tools/dxe-host/core/names.h"

namespace {

constexpr EFI_GUID kGlobal = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
constexpr EFI_GUID kUnnamed = {0x0BADF00D, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};

TEST(GuidNamesDeathTest, ANameRegisteredTwiceStopsTheTool) {
  EXPECT_DEATH(dxe_host::register_guid_name("EFI_GLOBAL_VARIABLE", kUnnamed, "other"),
               "GUID name \"EFI_GLOBAL_VARIABLE\" is registered twice");
}

TEST(GuidNamesDeathTest, AGuidUnderASecondNameStopsTheTool) {
  EXPECT_DEATH(dxe_host::register_guid_name("GLOBAL_VARIABLE_AGAIN", kGlobal, "global"),
               "is registered as \"EFI_GLOBAL_VARIABLE\" and as \"GLOBAL_VARIABLE_AGAIN\"");
}

TEST(GuidNames, TheDescriptorTableHasOneName) {
  const auto guid = dxe_host::guid_by_name("FV_DESCRIPTOR_TABLE");
  ASSERT_TRUE(guid.has_value());
  EXPECT_EQ(dxe_host::guid_label(*guid), "firmware volume descriptor table");
  EXPECT_FALSE(dxe_host::guid_by_name("FIRMWARE_VOLUME_DESCRIPTOR_TABLE").has_value());
}

}  // namespace
