// Finding a function by its exported name in a mapped image: the one way the
// tool reaches the security driver's handler registration in the shipped image.
// Every read of the export table stays inside the image; a malformed table or a
// name that is not there is refused with the reason.
#include <gtest/gtest.h>

#include <functional>

#include "security/registry.h"
#include "sim/pe/image.h"
#include "tests/binary/test_image.h"

namespace {

using test_image::put16;
using test_image::put32;

// The export directory at the start of .data: one function (the entry, in
// .text) named "Entry".
constexpr uint32_t kFunctions = 0x40;
constexpr uint32_t kNames = 0x50;
constexpr uint32_t kOrdinals = 0x60;
constexpr uint32_t kName = 0x70;
constexpr uint32_t kDirectorySize = 0x80;
constexpr uint32_t kDataSize = 0x1000;  // .data ends where the image ends

std::vector<uint8_t> export_data() {
  std::vector<uint8_t> d(kDataSize, 0);
  put32(d, 20, 1);  // NumberOfFunctions
  put32(d, 24, 1);  // NumberOfNames
  put32(d, 28, test_image::kDataRva + kFunctions);
  put32(d, 32, test_image::kDataRva + kNames);
  put32(d, 36, test_image::kDataRva + kOrdinals);
  put32(d, kFunctions, test_image::kCodeRva);
  put32(d, kNames, test_image::kDataRva + kName);
  put16(d, kOrdinals, 0);
  std::memcpy(&d[kName], "Entry", 6);
  return d;
}

struct ExportCase {
  const char* name;
  const char* wanted;
  std::function<void(std::vector<uint8_t>& data, uint32_t& directory_size)> spoil;
  const char* error;  // nullptr: found at the entry
};
void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.name; }

class PeExports : public ::testing::TestWithParam<ExportCase> {};

TEST_P(PeExports, FindOrSayWhy) {
  const ExportCase& c = GetParam();
  std::vector<uint8_t> data = export_data();
  uint32_t directory_size = kDirectorySize;
  if (c.spoil) c.spoil(data, directory_size);
  test_image::Spec s;
  s.code = {0x31, 0xC0, 0xC3};
  s.data = data;
  std::vector<uint8_t> file = test_image::build(s);
  put32(file, test_image::field::directory(0), test_image::kDataRva);
  put32(file, test_image::field::directory(0) + 4, directory_size);
  std::string error;
  auto image = sim::pe::LoadedImage::load("exports.efi", file, &error);
  ASSERT_NE(image, nullptr) << error;
  uint64_t address = 0;
  const bool found = image->export_address(c.wanted, &address, &error);
  if (c.error == nullptr) {
    ASSERT_TRUE(found) << error;
    EXPECT_EQ(address, reinterpret_cast<uint64_t>(image->base()) + test_image::kCodeRva);
  } else {
    EXPECT_FALSE(found);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeExports,
    ::testing::Values(
        ExportCase{"found", "Entry", nullptr, nullptr},
        ExportCase{"prefix_is_not_the_name", "Entr", nullptr, "exports no Entr"},
        ExportCase{"longer_name", "Entry2", nullptr, "exports no Entry2"},
        ExportCase{"no_export_table", "Entry", [](auto&, uint32_t& size) { size = 0; }, "has no export table"},
        ExportCase{"directory_shorter_than_its_header", "Entry", [](auto&, uint32_t& size) { size = 39; },
                   "has no export table"},
        ExportCase{"name_list_outside_image", "Entry", [](auto& d, uint32_t&) { put32(d, 32, 0xFFFFFFF0); },
                   "lies outside the image"},
        ExportCase{"name_count_past_image", "Entry", [](auto& d, uint32_t&) { put32(d, 24, 0x40000000); },
                   "lies outside the image"},
        ExportCase{"function_list_outside_image", "Entry", [](auto& d, uint32_t&) { put32(d, 28, 0x2FFE); },
                   "lies outside the image"},
        // The name's last letter would be the first byte past the image.
        ExportCase{"name_runs_off_the_image", "Entry",
                   [](auto& d, uint32_t&) {
                     std::memcpy(&d[kDataSize - 4], "Entr", 4);
                     put32(d, kNames, test_image::kDataRva + kDataSize - 4);
                   },
                   "exports no Entry"},
        ExportCase{"name_rva_outside_image", "Entry", [](auto& d, uint32_t&) { put32(d, kNames, 0xFFFFFFFF); },
                   "exports no Entry"},
        ExportCase{"ordinal_past_function_list", "Entry", [](auto& d, uint32_t&) { put16(d, kOrdinals, 1); },
                   "ordinal past the function list"},
        ExportCase{"forwarded", "Entry", [](auto& d, uint32_t&) { put32(d, kFunctions, test_image::kDataRva + kName); },
                   "forwarded to another image"},
        ExportCase{"not_code", "Entry", [](auto& d, uint32_t&) { put32(d, kFunctions, test_image::kDataRva + 0x90); },
                   "is not code of the image"}),
    [](const auto& info) { return std::string(info.param.name); });

// The shipped images: the security driver exports its registration entry, in
// its code; the boot driver exports nothing.
TEST(ShippedExports, SecurityDriverExportsItsRegistration) {
  std::string error;
  auto security = sim::pe::LoadedImage::load_file(DXE_EFI_DIR "/image-security-driver.efi", &error);
  ASSERT_NE(security, nullptr) << error;
  uint64_t address = 0;
  EXPECT_TRUE(security->export_address(security::kRegisterHandlerExport, &address, &error)) << error;
  EXPECT_TRUE(security->in_code(address));

  auto launch = sim::pe::LoadedImage::load_file(DXE_EFI_DIR "/quillon-boot-driver.efi", &error);
  ASSERT_NE(launch, nullptr) << error;
  EXPECT_FALSE(launch->export_address(security::kRegisterHandlerExport, &address, &error));
  EXPECT_NE(error.find("has no export table"), std::string::npos) << error;
}

}  // namespace
