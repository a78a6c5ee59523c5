// UCS-2 helpers and the bounded print.
#include <gtest/gtest.h>

#include <string>

#include "common/ucs2.h"
#include "sim/text.h"

namespace {

// Turns the result into a std::string, so that a failed comparison prints readable text.
std::string utf8(const CHAR16* s) { return sim::to_utf8(s); }

TEST(Ucs2, LengthStopsAtNulOrBound) {
  EXPECT_EQ(ucs2::length(nullptr), 0u);
  EXPECT_EQ(ucs2::length(u""), 0u);
  EXPECT_EQ(ucs2::length(u"SysPrep"), 7u);
  // The bound keeps the scan inside a buffer that has no NUL.
  const CHAR16 no_nul[3] = {u'a', u'b', u'c'};
  EXPECT_EQ(ucs2::length(no_nul, 3), 3u);
  // The bound also cuts a string that has a NUL further on.
  EXPECT_EQ(ucs2::length(u"abcdef", 2), 2u);
}

TEST(Ucs2, CompareOrdersByFirstDifference) {
  EXPECT_EQ(ucs2::compare(u"Boot", u"Boot"), 0);
  // A string that is a prefix of the other sorts first, because its NUL is lower than the other's
  // next character.
  EXPECT_LT(ucs2::compare(u"Boot", u"BootOrder"), 0);
  EXPECT_GT(ucs2::compare(u"SysPrep", u"Boot"), 0);
  // Characters above 0x7FFF compare as unsigned.
  EXPECT_GT(ucs2::compare(u"\xFFFF", u"a"), 0);
  // The prefix is exactly 12 characters long, so the text after it is not compared. The next line
  // differs at index 10, inside that range.
  EXPECT_EQ(ucs2::compare_n(u"PciRoot(0x0)/Pci(0x1C,0x0)", u"PciRoot(0x0)", 12), 0);
  EXPECT_NE(ucs2::compare_n(u"PciRoot(0x1)", u"PciRoot(0x0)", 12), 0);
  // The count of 10 reaches past both literals, so the comparison has to stop at their common NUL.
  EXPECT_EQ(ucs2::compare_n(u"ab", u"ab", 10), 0);
}

TEST(Ucs2, CopyIsBoundedAndTerminated) {
  CHAR16 buffer[8];
  // The capacity counts characters including the NUL: 7 + 1 fill the buffer exactly and nothing is
  // cut.
  EXPECT_TRUE(ucs2::copy(buffer, 8, u"SysPrep"));
  EXPECT_EQ(utf8(buffer), "SysPrep");

  // The array has one element more than the capacity passed below, and the last one shows any
  // write beyond it.
  CHAR16 small[5] = {u'x', u'x', u'x', u'x', u'!'};
  EXPECT_FALSE(ucs2::copy(small, 4, u"SysPrep"));
  EXPECT_EQ(utf8(small), "Sys");
  EXPECT_EQ(small[4], u'!');  // nothing past the capacity

  CHAR16 untouched = u'!';
  // With no capacity there is no room even for the NUL, so nothing may be written and the buffer
  // is not terminated.
  EXPECT_FALSE(ucs2::copy(&untouched, 0, u"a"));
  EXPECT_EQ(untouched, u'!');
}

// Each row holds a function instead of arguments, since the argument types differ from row to row;
// a lambda without captures converts to this pointer.
struct PrintCase {
  const char* name;
  std::string expected;
  std::u16string (*run)();
};

// Prints into a buffer large enough for the rows of the table and checks the returned length
// against the text. The size passed is in bytes, not characters.
template <typename... Args>
std::u16string printed(const CHAR16* format, Args... args) {
  CHAR16 buffer[128];
  const ucs2::Printed r = ucs2::print(buffer, sizeof buffer, format, args...);
  EXPECT_FALSE(r.truncated);
  EXPECT_EQ(r.length, ucs2::length(buffer));
  return buffer;
}

const PrintCase kPrintCases[] = {
    {"option_name", "SysPrep000A", [] { return printed(u"%s%04x", u"SysPrep", 10); }},
    {"longest_option_name", "PlatformRecoveryFFFF", [] { return printed(u"%s%04x", u"PlatformRecovery", 0xFFFF); }},
    {"upper_case_x", "0xABCDEF", [] { return printed(u"0x%x", 0xABCDEF); }},
    {"upper_case_X", "BEEF", [] { return printed(u"%X", 0xBEEF); }},
    {"width_wider_than_value", "00001234", [] { return printed(u"%08x", 0x1234); }},
    {"value_wider_than_width", "12345", [] { return printed(u"%02x", 0x12345); }},
    {"space_padding", "   7", [] { return printed(u"%4x", 7); }},
    {"left_align", "7   |", [] { return printed(u"%-4x|", 7); }},
    {"sixty_four_bit", "0xFFFFFFFF00000001", [] { return printed(u"0x%lx", 0xFFFFFFFF00000001ull); }},
    {"decimal", "-42 42 4294967295", [] { return printed(u"%d %u %u", -42, 42u, 0xFFFFFFFFu); }},
    {"decimal_64", "-9223372036854775808", [] { return printed(u"%ld", static_cast<INT64>(1ull << 63)); }},
    {"negative_zero_fill", "-0042", [] { return printed(u"%05d", -42); }},
    {"negative_space_fill", "  -42", [] { return printed(u"%5d", -42); }},
    {"zero", "0 0 0", [] { return printed(u"%x %d %u", 0, 0, 0u); }},
    {"ascii_and_char", "ab-c", [] { return printed(u"%a-%c", "ab", u'c'); }},
    {"string_width", "  ab|ab  |", [] { return printed(u"%4s|%-4s|", u"ab", u"ab"); }},
    {"guid", "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", [] { return printed(u"%g", &EFI_GLOBAL_VARIABLE); }},
    {"null_pointers", "(null)(null)(null)",
     [] {
       return printed(u"%s%a%g", static_cast<const CHAR16*>(nullptr), static_cast<const char*>(nullptr),
                      static_cast<const EFI_GUID*>(nullptr));
     }},
    {"percent_and_unknown", "100% %q", [] { return printed(u"100%% %q"); }},
    {"trailing_percent", "a%", [] { return printed(u"a%"); }},
};

class Print : public ::testing::TestWithParam<PrintCase> {};

TEST_P(Print, Formats) { EXPECT_EQ(sim::to_utf8(GetParam().run()), GetParam().expected); }

// Test names come from the rows, so each name must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Print, ::testing::ValuesIn(kPrintCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Print, OptionNameFitsTheFirmwareBuffer) {
  // The option variable name buffer is 42 bytes: "PlatformRecovery" + 4 digits + NUL.
  CHAR16 name[21];
  static_assert(sizeof name == 42);
  const ucs2::Printed r = ucs2::print(name, sizeof name, u"%s%04x", u"PlatformRecovery", 0xABCD);
  EXPECT_FALSE(r.truncated);
  EXPECT_EQ(r.length, 20u);
  EXPECT_EQ(utf8(name), "PlatformRecoveryABCD");
}

TEST(Print, TruncatesInsideTheBufferAndTerminates) {
  CHAR16 buffer[8];
  for (CHAR16& c : buffer) c = u'!';
  // Only 5 characters of room: 4 characters and the NUL.
  const ucs2::Printed r = ucs2::print(buffer, 5 * sizeof(CHAR16), u"%s%04x", u"SysPrep", 10);
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.length, 4u);
  EXPECT_EQ(utf8(buffer), "SysP");
  EXPECT_EQ(buffer[5], u'!');

  // An odd byte count rounds down to whole characters.
  for (CHAR16& c : buffer) c = u'!';
  // Five bytes make two characters: the "a" and the NUL. Index 2 must stay as it was, since only
  // half of it lies within the size.
  EXPECT_TRUE(ucs2::print(buffer, 5, u"abc").truncated);
  EXPECT_EQ(utf8(buffer), "a");
  EXPECT_EQ(buffer[2], u'!');

  // Exactly full is not truncated.
  EXPECT_FALSE(ucs2::print(buffer, 4 * sizeof(CHAR16), u"abc").truncated);
  EXPECT_EQ(utf8(buffer), "abc");
}

TEST(Print, EmptyOrMissingBufferWritesNothing) {
  CHAR16 c = u'!';
  // One byte cannot hold a whole CHAR16, so not even a NUL is written.
  EXPECT_TRUE(ucs2::print(&c, 1, u"abc").truncated);
  EXPECT_EQ(c, u'!');
  // A null buffer counts as having no room, whatever size comes with it.
  const ucs2::Printed r = ucs2::print(nullptr, 100, u"abc");
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.length, 0u);
}

TEST(Writer, CountsWithoutABuffer) {
  ucs2::Writer count(nullptr, 0);
  count.format(u"%s%04x", u"SysPrep", 10);
  // produced() counts the whole text, 7 + 4 characters, though nothing is stored. The NUL is not
  // included, so a buffer for this text needs 12 characters.
  EXPECT_EQ(count.produced(), 11u);
}

}  // namespace
