// UTF-8 and UCS-2, the host side's one conversion: what each form of UTF-8 text
// becomes, strictly (refused when any part has no UCS-2 form) and with each
// offending byte replaced, and UCS-2 back to UTF-8.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sim/text.h"

namespace {

struct Ucs2Case {
  const char* name;
  std::string utf8;
  std::optional<std::u16string> strict;
  std::u16string lossy;
};
void PrintTo(const Ucs2Case& c, std::ostream* os) { *os << c.name; }

class Ucs2FromUtf8 : public ::testing::TestWithParam<Ucs2Case> {};

TEST_P(Ucs2FromUtf8, StrictAndLossy) {
  const Ucs2Case& c = GetParam();
  EXPECT_EQ(sim::ucs2_from_utf8(c.utf8), c.strict);
  EXPECT_EQ(sim::ucs2_from_utf8_lossy(c.utf8), c.lossy);
  if (c.strict) EXPECT_EQ(sim::to_utf8(*c.strict), c.utf8);  // what converts, converts back
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Ucs2FromUtf8,
    ::testing::Values(Ucs2Case{"empty", "", u"", u""}, Ucs2Case{"ascii", "BOOTX64.EFI", u"BOOTX64.EFI", u"BOOTX64.EFI"},
                      Ucs2Case{"two_byte_form", "gr\xC3\xBC\x62", u"gr\u00FCb", u"gr\u00FCb"},
                      Ucs2Case{"three_byte_form", "\xE2\x82\xAC.efi", u"\u20AC.efi", u"\u20AC.efi"},
                      Ucs2Case{"last_of_ucs2", "\xEF\xBF\xBF", u"\uFFFF", u"\uFFFF"},
                      Ucs2Case{"beyond_ucs2", "\xF0\x9F\x98\x80", std::nullopt, u"____"},
                      Ucs2Case{"overlong_slash", "\xC0\xAF", std::nullopt, u"__"},
                      Ucs2Case{"overlong_three_byte", "\xE0\x81\x81", std::nullopt, u"___"},
                      Ucs2Case{"surrogate", "\xED\xA0\x80", std::nullopt, u"___"},
                      Ucs2Case{"cut_short", "a\xE2\x82", std::nullopt, u"a__"},
                      Ucs2Case{"lone_continuation", "\x80x", std::nullopt, u"_x"},
                      Ucs2Case{"continuation_missing", "\xC3x", std::nullopt, u"_x"},
                      Ucs2Case{"nul_inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3),
                               std::u16string(u"a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Ucs2ToUtf8, EveryLengthAndNull) {
  EXPECT_EQ(sim::to_utf8(u"A\u00E9\u20AC"), "A\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(sim::to_utf8(static_cast<const CHAR16*>(nullptr)), "");
}

}  // namespace
