// The text form of device paths that scenarios give: each form read back by the
// driver's own text conversion gives the same text, and malformed text is
// refused with what is wrong.
#include <gtest/gtest.h>

#include "sim/path_text.h"
#include "sim/platform.h"
#include "tools/dxe-host/core/path_args.h"

namespace {

// Device path text goes through parse_path_text, which fills a byte vector with packed nodes
// closed by an end node, or returns false and says why. The round trip casts those bytes to a
// device path and converts them back. Refusals check only the reason, and the last test pins exact
// bytes.
class PathTextRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(PathTextRoundTrip, ReadsBackAsTheSameText) {
  sim::Platform p;  // the text conversion allocates from its pool
  std::vector<uint8_t> bytes;
  std::string why;
  ASSERT_TRUE(dxe_host::parse_path_text(GetParam(), &bytes, &why)) << why;
  EXPECT_EQ(sim::path_text(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes.data())), GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PathTextRoundTrip,
    ::testing::Values("PciRoot(0x0)/Pci(0x1C,0x0)/Offset(0x0,0x7FFF)", "PcieRoot(0x1)/Pci(0x1F,0x7)",
                      "MemoryMapped(0xB,0xFF000000,0xFFFFFFFF)",
                      "Fv(5EC0F1A1-0000-4A11-8B1D-000000000042)/FvFile(658D56F0-4364-4721-B70E-732DDC8A2771)",
                      "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x1,0xFFFF,0x0)",
                      "VenMedia(5023B95C-DB26-429B-A648-BD47664C8012)", "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x2,0x0)"));

struct Refused {
  const char* text;
  const char* why;
};

class PathTextRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(PathTextRefused, SaysWhatIsWrong) {
  std::vector<uint8_t> bytes;
  std::string why;
  EXPECT_FALSE(dxe_host::parse_path_text(GetParam().text, &bytes, &why));
  EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PathTextRefused,
    ::testing::Values(Refused{"Pci(0x1C)", "Pci(...) takes 2 values"}, Refused{"Pci(0x100,0x0)", "does not fit"},
                      Refused{"Pci(x,0)", "is not a number"}, Refused{"Pci(-1,0)", "is not a number"},
                      Refused{"Offset(0x0,0x10000000000000000)", "is not a number"},
                      Refused{"Fv(not-a-guid)", "needs a GUID"}, Refused{"Frob(1)", "does not read: Frob"},
                      Refused{"PciRoot(0x0)//Pci(0x1,0x0)", "empty node"}, Refused{"Path(4,6,abc)", "Path(...) takes"},
                      Refused{"MAC(00112233445566,x)", "MAC(...)"}));

TEST(PathText, PathTakesAnyNodeAndABareNameIsAFile) {
  std::vector<uint8_t> bytes;
  std::string why;
  ASSERT_TRUE(dxe_host::parse_path_text("Path(4,4,4100000000)", &bytes, &why)) << why;
  // Five data bytes plus the 4-byte node header give length 9; 0x7F, 0xFF, 4, 0 is the end node.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{4, 4, 9, 0, 0x41, 0, 0, 0, 0, 0x7F, 0xFF, 4, 0}));
  ASSERT_TRUE(dxe_host::parse_path_text("A", &bytes, &why)) << why;
  // The name is stored as UTF-16 with its terminator: 4 + 2 + 2 = 8. The vector is reused, so this
  // also shows that a parse replaces the old content.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{4, 4, 8, 0, 0x41, 0, 0, 0, 0x7F, 0xFF, 4, 0}));
  ASSERT_TRUE(dxe_host::parse_path_text("", &bytes, &why)) << why;
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x7F, 0xFF, 4, 0}));
}

}  // namespace
