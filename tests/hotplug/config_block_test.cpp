// The configuration block lookup reads only inside the table.
#include <gtest/gtest.h>

#include <cstring>

#include "common/uefi/port_protocols.h"
#include "hotplug/config_block.h"
#include "sim/bytes.h"
#include "sim/ports/ports.h"

namespace {

constexpr EFI_GUID kWanted = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
constexpr EFI_GUID kOther = {0x55555555, 0x6666, 0x7777, {8, 8, 8, 8, 8, 8, 8, 8}};

// The header takes 36 bytes. The block for kOther starts there and is 32 bytes long, a 24-byte
// block header and 8 bytes of 0xAA, so the wanted block starts at 36 + 32 = 68 and is 24 + 4 = 28
// bytes long. The edits below rely on these offsets.
std::vector<uint8_t> two_blocks() {
  return sim::ports::config_block_table({{kOther, std::vector<uint8_t>(8, 0xAA)}, {kWanted, {1, 2, 3, 4}}});
}

using sim::put16;

struct LookupCase {
  const char* name;
  void (*edit)(std::vector<uint8_t>&);
  EFI_STATUS status;
  // Compared only when the status is EFI_SUCCESS; the failing cases just put 0.
  size_t offset;  // of the block found
};

class ConfigBlockLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ConfigBlockLookup, StaysInsideTheTable) {
  std::vector<uint8_t> table = two_blocks();
  // The edit comes before the copy because resize(20) keeps the old, larger allocation, where a
  // read past byte 20 could go unnoticed.
  GetParam().edit(table);
  hotplug::ConfigBlock block;
  // Exactly the bytes of the vector are readable: ASan sees any read beyond.
  std::vector<uint8_t> exact(table);
  EXPECT_EQ(hotplug::find_config_block(exact.data(), exact.size(), kWanted, &block), GetParam().status);
  if (GetParam().status == EFI_SUCCESS) {
    EXPECT_EQ(block.data() - exact.data(), static_cast<ptrdiff_t>(GetParam().offset));
    // Matters when the block's own size field claims more than the buffer holds, as with 0x7000
    // below: the size handed out has to be cut to what is there.
    EXPECT_LE(block.data() + block.size(), exact.data() + exact.size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigBlockLookup,
    ::testing::Values(
        LookupCase{"second_block", [](std::vector<uint8_t>&) {}, EFI_SUCCESS, 36 + 32},
        LookupCase{"count_zero", [](std::vector<uint8_t>& t) { put16(t, 30, 0); }, EFI_NOT_FOUND, 0},
        LookupCase{"count_stops_before_it", [](std::vector<uint8_t>& t) { put16(t, 30, 1); }, EFI_NOT_FOUND, 0},
        // The total size ends before the wanted block, whatever the count says.
        LookupCase{"total_size_ends_first",
                   [](std::vector<uint8_t>& t) {
                     put16(t, 2, 36 + 32);
                     put16(t, 30, 9);
                   },
                   EFI_NOT_FOUND, 0},
        LookupCase{"total_size_cuts_its_header", [](std::vector<uint8_t>& t) { put16(t, 2, 36 + 32 + 20); },
                   EFI_NOT_FOUND, 0},
        LookupCase{"block_size_zero_repeats_the_first",
                   [](std::vector<uint8_t>& t) {
                     put16(t, 36 + 2, 0);
                     put16(t, 30, 60000);
                   },
                   EFI_NOT_FOUND, 0},
        LookupCase{"block_size_beyond_the_table",
                   [](std::vector<uint8_t>& t) {
                     put16(t, 36 + 2, 0xFFFF);
                     put16(t, 30, 5);
                   },
                   EFI_NOT_FOUND, 0},
        LookupCase{"total_size_beyond_the_buffer",
                   [](std::vector<uint8_t>& t) {
                     put16(t, 2, 0xFFFF);
                     put16(t, 36 + 32 + 2, 0x7000);
                     put16(t, 30, 5);
                   },
                   EFI_SUCCESS, 36 + 32},
        LookupCase{"header_shorter_than_count", [](std::vector<uint8_t>& t) { t.resize(20); }, EFI_NOT_FOUND, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigBlockLookup, BlockBytesOutsideTheBlockReadAsZero) {
  std::vector<uint8_t> table = two_blocks();
  hotplug::ConfigBlock block;
  ASSERT_EQ(hotplug::find_config_block(table.data(), table.size(), kWanted, &block), EFI_SUCCESS);
  // 24 header bytes and 4 of data, so 24 to 27 are the data and 28 is the first offset outside.
  EXPECT_EQ(block.size(), 28u);
  EXPECT_EQ(block.u8_or_zero(24), 1);
  EXPECT_EQ(block.u8_or_zero(27), 4);
  EXPECT_EQ(block.u8_or_zero(28), 0);
  EXPECT_EQ(hotplug::find_config_block(nullptr, 100, kWanted, &block), EFI_NOT_FOUND);
}

}  // namespace
