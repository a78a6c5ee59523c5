// The DIR64 relocation pass on malformed relocation directories: every block must
// lie inside the directory and every target inside the image, and a block whose
// size could not move the walk on (0, or below its own header) is refused, not
// walked for ever.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "sim/pe/image.h"
#include "tests/binary/test_image.h"

namespace {

using test_image::put16;
using test_image::put32;
namespace field = test_image::field;

// Two DIR64 entries in one block: the block is 12 bytes, at RVA 0x3000.
std::vector<uint8_t> image_with_relocations() {
  test_image::Spec s;
  s.code = {0x31, 0xC0, 0xC3};
  s.data = std::vector<uint8_t>(16, 0);
  s.dir64 = {test_image::kDataRva, test_image::kDataRva + 8};
  return test_image::build(s);
}

// Where the block lies in the file: after .text and .data, 0x200 bytes each.
constexpr size_t kBlock = test_image::kHeadersSize + 0x200 + 0x200;
constexpr size_t kDirectorySize = field::directory(5) + 4;

struct Case {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> spoil;
  const char* message;  // empty: the image loads
  bool relocates_first_field = false;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Relocations : public ::testing::TestWithParam<Case> {};

TEST_P(Relocations, StayInsideTheDirectoryAndTheImage) {
  std::vector<uint8_t> file = image_with_relocations();
  GetParam().spoil(file);
  std::string error;
  const auto image = sim::pe::LoadedImage::load("r.efi", file, &error);
  if (*GetParam().message == '\0') {
    ASSERT_NE(image, nullptr) << error;
    // The first field, 0 in the file, holds the image's distance from its base
    // once its entry is applied.
    uint64_t field = 0;
    std::memcpy(&field, image->base() + test_image::kDataRva, sizeof field);
    const uint64_t delta = reinterpret_cast<uint64_t>(image->base()) - test_image::kImageBase;
    EXPECT_EQ(field, GetParam().relocates_first_field ? delta : 0);
    return;
  }
  EXPECT_EQ(image, nullptr);
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Relocations,
    ::testing::Values(
        Case{"as_built", [](auto&) {}, "", true},
        Case{"absolute_entries_only",
             [](auto& f) {
               put16(f, kBlock + 8, 0);
               put16(f, kBlock + 10, 0);
             },
             ""},
        Case{"block_size_zero", [](auto& f) { put32(f, kBlock + 4, 0); }, "block at 0x0 has a bad size 0x0"},
        Case{"block_size_below_its_header", [](auto& f) { put32(f, kBlock + 4, 6); }, "bad size 0x6"},
        Case{"block_size_odd", [](auto& f) { put32(f, kBlock + 4, 11); }, "bad size 0xB"},
        Case{"block_past_the_directory", [](auto& f) { put32(f, kBlock + 4, 0x100); }, "bad size 0x100"},
        // The directory runs on into the zeros after the block: a second block of size 0.
        Case{"empty_block_after_a_good_one", [](auto& f) { put32(f, kDirectorySize, 20); },
             "block at 0xC has a bad size 0x0"},
        Case{"header_cut_short", [](auto& f) { put32(f, kDirectorySize, 16); }, "block at 0xC is cut short"},
        Case{"directory_beyond_the_image", [](auto& f) { put32(f, kDirectorySize, 0x2000); },
             "base relocation table lies outside the image"},
        Case{"directory_wrapping_around",
             [](auto& f) {
               put32(f, field::directory(5), 0xFFFFF000);
               put32(f, kDirectorySize, 0x2000);
             },
             "base relocation table lies outside the image"},
        Case{"target_across_the_image_end",
             [](auto& f) {
               put32(f, kBlock, 0x3000);
               put16(f, kBlock + 8, (10u << 12) | 0xFFC);
             },
             "target 0x3FFC lies outside the image"},
        Case{"page_far_beyond_the_image", [](auto& f) { put32(f, kBlock, 0xFFFFF000); },
             "target 0xFFFFF000 lies outside the image"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
