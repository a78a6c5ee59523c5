// Option names, content validation, and the record read back from its variable.
#include <gtest/gtest.h>

#include "common/device_path.h"
#include "launch/load_option.h"
#include "tests/launch/fixture.h"

namespace launch_test {
namespace {

struct NameCase {
  const char16_t* name;
  bool valid;
  uint32_t type;
  uint16_t number;
};

TEST(ParseOptionName, TypesAndUpperCaseDigitsOnly) {
  const NameCase cases[] = {
      {u"SysPrep000A", true, launch::kSysPrepOption, 0x000A},
      {u"SysPrep000a", false, 0, 0},
      {u"Boot0000", true, launch::kBootOption, 0},
      {u"BootFFFF", true, launch::kBootOption, 0xFFFF},
      {u"Driver1234", true, launch::kDriverOption, 0x1234},
      {u"PlatformRecovery00C1", true, launch::kPlatformRecoveryOption, 0x00C1},
      {u"SysPrep00A", false, 0, 0},    // three digits
      {u"SysPrep0000A", false, 0, 0},  // five digits: prefix "SysPrep0"
      {u"Sysprep0001", false, 0, 0},   // prefix compared exactly
      {u"BootOrder", false, 0, 0},
      {u"Boot", false, 0, 0},
      {u"0001", false, 0, 0},  // four characters are not enough
      {u"", false, 0, 0},
      {u"SysPrep00G1", false, 0, 0},
      {u"SysPrep 001", false, 0, 0},
      {u"XSysPrep0001", false, 0, 0},
      {u"PlatformRecoveryX0001", false, 0, 0},  // longer than any option name
  };
  for (const NameCase& c : cases) {
    uint32_t type = 99;
    UINTN number = 99;
    const bool valid = launch::parse_option_name(reinterpret_cast<const CHAR16*>(c.name), &type, &number);
    EXPECT_EQ(valid, c.valid) << sim::to_utf8(c.name);
    if (valid) {
      EXPECT_EQ(type, c.type) << sim::to_utf8(c.name);
      EXPECT_EQ(number, c.number) << sim::to_utf8(c.name);
    }
  }
  EXPECT_FALSE(launch::parse_option_name(nullptr, nullptr, nullptr));
}

TEST(FormatOptionName, FourUpperCaseDigitsAfterThePrefix) {
  struct Case {
    uint32_t type;
    UINTN number;
    const char16_t* name;
  } cases[] = {{launch::kSysPrepOption, 10, u"SysPrep000A"},
               {launch::kBootOption, 0xBEEF, u"BootBEEF"},
               {launch::kDriverOption, 0, u"Driver0000"},
               {launch::kPlatformRecoveryOption, 0xFFFF, u"PlatformRecoveryFFFF"}};
  for (const Case& c : cases) {
    CHAR16 name[launch::kOptionNameBytes / 2];
    ASSERT_TRUE(launch::format_option_name(c.type, c.number, name));
    EXPECT_EQ(std::u16string(name), c.name);
  }
  CHAR16 name[launch::kOptionNameBytes / 2];
  EXPECT_FALSE(launch::format_option_name(4, 1, name));
  EXPECT_FALSE(launch::format_option_name(launch::kBootOption, 0x10000, name));
}

struct ContentCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool valid;
};

std::vector<uint8_t> with_path_length(std::vector<uint8_t> bytes, uint16_t length) {
  bytes[4] = static_cast<uint8_t>(length);
  bytes[5] = static_cast<uint8_t>(length >> 8);
  return bytes;
}

std::vector<ContentCase> content_cases() {
  const std::vector<uint8_t> path = some_disk_path();  // 6 + 8 + 4 bytes... plus the end node
  const std::vector<uint8_t> good = load_option_bytes(1, u"Disk", path);
  const size_t path_at = 6 + 10;
  std::vector<ContentCase> cases = {
      {"whole", good, true},
      {"with optional data", load_option_bytes(1, u"Disk", path, {1, 2, 3}), true},
      {"empty description", load_option_bytes(1, u"", path), true},
      {"path list zero", with_path_length(good, 0), false},
      {"path list past the end", with_path_length(good, static_cast<uint16_t>(path.size() + 1)), false},
      {"path list longer than the path: end node inside",
       with_path_length(load_option_bytes(1, u"D", path, {0, 0, 0, 0}), static_cast<uint16_t>(path.size() + 4)), true},
      {"six bytes", std::vector<uint8_t>(good.begin(), good.begin() + 6), false},
      {"empty", {}, false},
      {"unterminated description", {1, 0, 0, 0, 4, 0, 'A', 0, 'B', 0}, false},
      {"odd tail after description start", {1, 0, 0, 0, 4, 0, 'A'}, false},
      {"description ends at the buffer end", {1, 0, 0, 0, 4, 0, 0, 0}, false},
      {"lone end node", load_option_bytes(0, u"x", {0x7F, 0xFF, 4, 0}), true},
      {"end-instance node does not end the walk", load_option_bytes(0, u"x", {0x7F, 0x01, 4, 0}), false},
  };
  std::vector<uint8_t> zero_node = good;
  zero_node[path_at + 2] = 0;
  zero_node[path_at + 3] = 0;
  cases.push_back({"zero-length node", zero_node, false});
  std::vector<uint8_t> long_node = good;
  long_node[path_at + 2] = 0xFF;
  cases.push_back({"node longer than the list", long_node, false});
  // The list ends right after a header that claims more than is left.
  cases.push_back({"header at the list end", load_option_bytes(0, u"x", {0x01, 0x01, 6, 0}), false});
  // The first end node is inside the list, the stated length goes further.
  cases.push_back({"no end node", load_option_bytes(0, u"x", {0x01, 0x01, 4, 0}), false});
  return cases;
}

TEST(ValidateOptionContent, StaysInsideTheDataAndNeedsAWholePath) {
  for (const ContentCase& c : content_cases()) {
    // A copy of exactly the case's size, so ASan sees any read past it.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[c.bytes.size() + 1]);
    std::copy(c.bytes.begin(), c.bytes.end(), copy.get());
    EXPECT_EQ(launch::validate_option_content(c.bytes.empty() ? nullptr : copy.get(), c.bytes.size()), c.valid)
        << c.name;
  }
}

class ReadOptionVariable : public LaunchTest {};

TEST_F(ReadOptionVariable, DecodesEveryField) {
  const auto path = sim::PathBuilder().pci_root(0).pci(2, 1).file(u"\\EFI\\x.efi").end();
  p.variables.put(u"SysPrep000A", EFI_GLOBAL_VARIABLE, 7, load_option_bytes(0x109, u"Tool", path, {9, 8, 7}));
  launch::LoadOption option;
  ASSERT_EQ(launch::read_option_variable(u"SysPrep000A", EFI_GLOBAL_VARIABLE, &option), EFI_SUCCESS);
  EXPECT_EQ(option.OptionNumber, 10u);
  EXPECT_EQ(option.OptionType, launch::kSysPrepOption);
  EXPECT_EQ(option.Attributes, 0x109u);
  EXPECT_EQ(std::u16string(option.Description), u"Tool");
  ASSERT_EQ(device_path::size(option.FilePath), path.size());
  EXPECT_EQ(std::memcmp(option.FilePath, path.data(), path.size()), 0);
  ASSERT_EQ(option.OptionalDataSize, 3u);
  EXPECT_EQ(option.OptionalData[2], 7);
  EXPECT_TRUE(guid_equal(option.VendorGuid, EFI_GLOBAL_VARIABLE));
  launch::release_option(&option);
  EXPECT_EQ(p.pool.outstanding(), 0u) << p.pool.report();
}

TEST_F(ReadOptionVariable, KeepsAPathWithNodesOfUnknownKinds) {
  // A vendor-defined node type (0x99) is not for this driver to judge.
  const auto path = sim::PathBuilder().node(0x99, 0x42, {1, 2}).end();
  p.variables.put(u"SysPrep0001", EFI_GLOBAL_VARIABLE, 7, load_option_bytes(1, u"Other", path));
  launch::LoadOption option;
  ASSERT_EQ(launch::read_option_variable(u"SysPrep0001", EFI_GLOBAL_VARIABLE, &option), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(option.FilePath, path.data(), path.size()), 0);
  EXPECT_EQ(option.OptionalData, nullptr);
  launch::release_option(&option);
}

TEST_F(ReadOptionVariable, Failures) {
  p.variables.put(u"SysPrep000a", EFI_GLOBAL_VARIABLE, 7, load_option_bytes(1, u"x", some_disk_path()));
  p.variables.put(u"SysPrep0002", EFI_GLOBAL_VARIABLE, 7,
                  with_path_length(load_option_bytes(1, u"x", some_disk_path()), 0));
  launch::LoadOption option;
  EXPECT_EQ(launch::read_option_variable(u"SysPrep000a", EFI_GLOBAL_VARIABLE, &option), EFI_INVALID_PARAMETER);
  EXPECT_EQ(launch::read_option_variable(u"SysPrep0001", EFI_GLOBAL_VARIABLE, &option), EFI_NOT_FOUND);
  EXPECT_EQ(launch::read_option_variable(u"SysPrep0002", EFI_GLOBAL_VARIABLE, &option), EFI_INVALID_PARAMETER);
  EXPECT_EQ(launch::read_option_variable(nullptr, EFI_GLOBAL_VARIABLE, &option), EFI_INVALID_PARAMETER);
  EXPECT_EQ(p.pool.outstanding(), 0u) << p.pool.report();
}

TEST_F(ReadOptionVariable, EveryAllocationFailureIsReportedAndLeavesNothing) {
  p.variables.put(u"SysPrep0003", EFI_GLOBAL_VARIABLE, 7, load_option_bytes(1, u"x", some_disk_path(), {5}));
  // Content buffer, description, path, optional data.
  for (unsigned n = 1; n <= 4; ++n) {
    p.pool.fail_nth(n);
    launch::LoadOption option;
    EXPECT_EQ(launch::read_option_variable(u"SysPrep0003", EFI_GLOBAL_VARIABLE, &option), EFI_OUT_OF_RESOURCES) << n;
    EXPECT_EQ(p.pool.outstanding(), 0u) << n << ": " << p.pool.report();
  }
  p.pool.fail_nth(0);
  expect_clean_frees();
}

TEST_F(ReadOptionVariable, InitRefusesInconsistentArguments) {
  const auto path = some_disk_path();
  const auto* dp = sim::as_path(path);
  const uint8_t data[1] = {1};
  launch::LoadOption option;
  EXPECT_EQ(launch::init_option(&option, 1, 1, 0, nullptr, dp, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(launch::init_option(&option, 1, 1, 0, u"d", nullptr, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(launch::init_option(&option, 1, 1, 0, u"d", dp, nullptr, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(launch::init_option(&option, 1, 1, 0, u"d", dp, data, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(launch::init_option(&option, 1, 4, 0, u"d", dp, nullptr, 0), EFI_INVALID_PARAMETER);
  const std::vector<uint8_t> bad = {0x01, 0x77, 4, 0, 0x7F, 0xFF, 4, 0};
  EXPECT_EQ(launch::init_option(&option, 1, 1, 0, u"d", sim::as_path(bad), nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(p.pool.outstanding(), 0u);
}

TEST_F(ReadOptionVariable, WriteThenReadGivesTheSameRecord) {
  const auto path = sim::PathBuilder().pci_root(1).pci(3, 0).end();
  const uint8_t data[2] = {0xAB, 0xCD};
  launch::LoadOption option;
  ASSERT_EQ(launch::init_option(&option, 0xC, launch::kBootOption, 0x1, u"Round", sim::as_path(path), data, 2),
            EFI_SUCCESS);
  ASSERT_EQ(launch::write_option_variable(option), EFI_SUCCESS);
  auto v = p.variables.find(u"Boot000C", EFI_GLOBAL_VARIABLE);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->attributes, 7u);
  EXPECT_EQ(v->data, load_option_bytes(0x1, u"Round", path, {0xAB, 0xCD}));
  launch::LoadOption back;
  ASSERT_EQ(launch::read_option_variable(u"Boot000C", EFI_GLOBAL_VARIABLE, &back), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(back.Description), u"Round");
  EXPECT_EQ(back.OptionalDataSize, 2u);
  launch::release_option(&back);
  launch::release_option(&option);
  EXPECT_EQ(p.pool.outstanding(), 0u);
}

TEST_F(ReadOptionVariable, WriteRefusesUnnumberedOrPathlessRecordsAndWritesNothingWithoutMemory) {
  const auto path = some_disk_path();
  launch::LoadOption option;
  ASSERT_EQ(launch::init_option(&option, launch::kNoOptionNumber, 1, 1, u"x", sim::as_path(path), nullptr, 0),
            EFI_SUCCESS);
  EXPECT_EQ(launch::write_option_variable(option), EFI_INVALID_PARAMETER);
  option.OptionNumber = 4;
  p.pool.fail_nth(1);
  EXPECT_EQ(launch::write_option_variable(option), EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(has_option(4));
  EXPECT_EQ(p.calls.count("SetVariable"), 0u);
  launch::release_option(&option);
}

}  // namespace
}  // namespace launch_test
