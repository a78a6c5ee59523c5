// Malformed or unsupported PE files are refused with a message that says why,
// before anything of them is mapped or run.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "sim/pe/image.h"
#include "sim/pe/pe_file.h"
#include "tests/binary/test_image.h"

namespace {

using test_image::put16;
using test_image::put32;
namespace field = test_image::field;

// Starts from one small valid image, a .text that returns 0 and a .data whose first field has a
// DIR64 relocation, and damages a copy of it in one way per case. Because the rest stays valid,
// the message shows which check refused the file. LoadedImage::load is used where the message's
// file name matters, while parse_pe alone serves for the shipped drivers and the truncations,
// which need only the header checks.
std::vector<uint8_t> good_image() {
  test_image::Spec s;
  s.code = {0x31, 0xC0, 0xC3};
  s.data = {1, 2, 3, 4, 5, 6, 7, 8};
  s.dir64 = {test_image::kDataRva};
  return test_image::build(s);
}

struct Refusal {
  const char* name;
  // Edits the test's own copy in place and may also shrink it, so cases can't affect one another.
  std::function<void(std::vector<uint8_t>&)> spoil;
  // Only a part of the expected error; the file name in front of it is checked separately.
  const char* message;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class PeRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(PeRefusals, SayWhy) {
  std::vector<uint8_t> file = good_image();
  GetParam().spoil(file);
  std::string error;
  EXPECT_EQ(sim::pe::LoadedImage::load("bad.efi", file, &error), nullptr);
  // rfind with position 0 can match only at the start, so this demands the file name as a prefix,
  // not just somewhere in the text.
  EXPECT_EQ(error.rfind("bad.efi: ", 0), 0u) << error;
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

// The relocation block of good_image() sits in the file right after .text and .data.
constexpr size_t kRelocBlock = test_image::kHeadersSize + 0x200 + 0x200;

INSTANTIATE_TEST_SUITE_P(
    Cases, PeRefusals,
    ::testing::Values(
        Refusal{"empty", [](auto& f) { f.clear(); }, "no MZ header"},
        Refusal{"no_mz", [](auto& f) { f[0] = 'X'; }, "no MZ header"},
        Refusal{"export_table_outside_image",
                [](auto& f) {
                  put32(f, field::directory(0), test_image::kDataRva);
                  put32(f, field::directory(0) + 4, 0x10000);
                },
                "the export table lies outside the image"},
        Refusal{"pe_offset_beyond_file", [](auto& f) { put32(f, 0x3C, 0xFFFFFF00); }, "beyond the end of the file"},
        Refusal{"no_pe_signature", [](auto& f) { f[test_image::kPeOffset] = 'X'; }, "no PE signature"},
        Refusal{"not_x64", [](auto& f) { put16(f, field::kMachine, 0x14C); }, "not an x64 image (machine 0x14C"},
        Refusal{"arm64", [](auto& f) { put16(f, field::kMachine, 0xAA64); }, "not an x64 image"},
        Refusal{"pe32_not_pe32_plus", [](auto& f) { put16(f, field::kMagic, 0x10B); }, "not a PE32+ image"},
        Refusal{"windows_console_subsystem", [](auto& f) { put16(f, field::kSubsystem, 3); },
                "subsystem 3 is not an EFI application or driver"},
        Refusal{"import_table",
                [](auto& f) {
                  put32(f, field::directory(1), 0x2000);
                  put32(f, field::directory(1) + 4, 40);
                },
                "import table"},
        Refusal{"delay_import_table", [](auto& f) { put32(f, field::directory(13), 0x2000); }, "delay-load import"},
        Refusal{"headers_beyond_file", [](auto& f) { put32(f, field::kSizeOfHeaders, 0x100000); },
                "headers (0x100000 bytes) go beyond the end of the file"},
        Refusal{"section_beyond_file",
                [](auto& f) { put32(f, field::section(1) + field::kSectionRawOffset, 0xFFF000); },
                "section 2 (.data): its data (0xFFF000 + 0x200) goes beyond the end of the file"},
        Refusal{"truncated_file", [](auto& f) { f.resize(test_image::kHeadersSize + 0x10); },
                "goes beyond the end of the file"},
        Refusal{"section_beyond_image",
                [](auto& f) { put32(f, field::section(1) + field::kSectionVirtualSize, 0x100000); },
                "beyond the image size"},
        Refusal{"overlapping_sections",
                [](auto& f) { put32(f, field::section(1) + field::kSectionVirtualAddress, 0x1000); }, "overlaps"},
        Refusal{"writable_code",
                [](auto& f) { put32(f, field::section(0) + field::kSectionCharacteristics, 0xE0000020); },
                "both writable and executable"},
        Refusal{"entry_outside_code", [](auto& f) { put32(f, field::kEntry, 0x2000); }, "entry point 0x2000"},
        Refusal{"small_section_alignment", [](auto& f) { put32(f, field::kSectionAlignment, 0x200); },
                "not a multiple of the 4 KB page"},
        Refusal{"too_many_sections", [](auto& f) { put16(f, field::kSectionCount, 200); }, "200 sections"},
        Refusal{"relocation_type_highlow", [](auto& f) { put16(f, kRelocBlock + 8, (3u << 12) | 0); },
                "relocation type 3 is not supported"},
        Refusal{"relocation_block_size", [](auto& f) { put32(f, kRelocBlock + 4, 4); }, "bad size"},
        Refusal{"relocation_target_outside",
                [](auto& f) {
                  put32(f, kRelocBlock, 0x7000);  // page beyond the image
                },
                "target 0x7000 lies outside the image"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PeFile, TheShippedImagesPassTheChecks) {
  for (const char* name : {"image-security-driver", "hotplug-padding-driver", "quillon-boot-driver"}) {
    const std::string path = std::string(DXE_EFI_DIR) + "/" + name + ".efi";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sim::pe::PeLayout layout;
    std::string error;
    ASSERT_TRUE(sim::pe::parse_pe(file, &layout, &error)) << path << ": " << error;
    EXPECT_EQ(layout.subsystem, sim::pe::kSubsystemEfiBootServiceDriver);
    // With its relocations kept, a driver can be loaded away from its preferred address.
    EXPECT_FALSE(layout.relocations_stripped);
  }
}

TEST(PeFile, EveryTruncationIsRefusedWithoutReadingPastTheEnd) {
  const std::vector<uint8_t> file = good_image();
  // A step of 7 drifts through all alignments, so cuts fall inside fields as well as between them.
  // The last cut is 1 to 7 bytes short of the whole file, which itself is never tried because it
  // would parse.
  for (size_t size = 0; size < file.size(); size += 7) {
    // A copy of exactly `size` bytes, so reading past it is caught by the
    // bounded readers rather than by the vector's spare room.
    const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<long>(size));
    sim::pe::PeLayout layout;
    // Declared inside the loop so that a message left by an earlier cut can't satisfy the check
    // below.
    std::string error;
    EXPECT_FALSE(sim::pe::parse_pe(cut, &layout, &error)) << size;
    EXPECT_FALSE(error.empty());
  }
}

TEST(PeFile, AFileThatCannotBeReadIsAnError) {
  std::string error;
  // The failure comes before there are any bytes to parse, and it is reported like a refusal:
  // null, with the path as given in front of the reason.
  EXPECT_EQ(sim::pe::LoadedImage::load_file("/nonexistent/x.efi", &error), nullptr);
  EXPECT_NE(error.find("/nonexistent/x.efi: cannot read"), std::string::npos) << error;
}

}  // namespace
