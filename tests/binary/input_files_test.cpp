// Input the user names (scenario files, data files, signature databases, images)
// is read whole but bounded, and only when it is a regular file: a folder, a
// missing file, a FIFO, a socket or a device cannot be read, and the scenario
// reader takes an object of very many members in time proportional to its size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include <filesystem>
#include <functional>
#include <string>

#include "sim/regular_file.h"
#include "tests/special_files.h"
#include "tools/dxe-host/core/args.h"
#include "tools/dxe-host/core/input_file.h"
#include "tools/dxe-host/core/json.h"
#include "tools/dxe-host/scenario/scenario.h"
#include "tools/dxe-host/verify/verify_image_files.h"

namespace {

using dxe_host::FileRead;

struct ReadCase {
  const char* name;
  const char* path;
  size_t limit;
  FileRead result;
  size_t bytes;
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class InputFiles : public ::testing::TestWithParam<ReadCase> {};

TEST_P(InputFiles, AreReadWholeWithinTheirBound) {
  const ReadCase& c = GetParam();
  std::vector<uint8_t> bytes{1, 2, 3};
  std::string why;
  EXPECT_EQ(dxe_host::read_input_file(c.path, c.limit, &bytes, &why), c.result) << why;
  EXPECT_EQ(bytes.size(), c.bytes);
  if (c.result == FileRead::kCannotRead) EXPECT_FALSE(why.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, InputFiles,
                         ::testing::Values(ReadCase{"endless_device", "/dev/zero", 100000, FileRead::kCannotRead, 0},
                                           ReadCase{"empty_device", "/dev/null", 10, FileRead::kCannotRead, 0},
                                           ReadCase{"folder", "/tmp", 1u << 20, FileRead::kCannotRead, 0},
                                           ReadCase{"missing", "/nonexistent/file", 1u << 20, FileRead::kCannotRead,
                                                    0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InputFiles, ARegularFileIsReadToItsLastByte) {
  const std::string path = DXE_EFI_DIR "/quillon-boot-driver.efi";
  std::vector<uint8_t> bytes;
  ASSERT_EQ(dxe_host::read_input_file(path, 1u << 20, &bytes), FileRead::kRead);
  const auto whole = dxe_host::read_whole_file(path);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(bytes, *whole);
  EXPECT_GT(bytes.size(), 1024u);
  EXPECT_EQ(bytes[0], 'M');
  // One byte under its size is too large.
  EXPECT_EQ(dxe_host::read_input_file(path, bytes.size() - 1, &bytes), FileRead::kTooLarge);
}

// A FIFO, a socket or a device is refused with what it is before any read, and
// opening it never blocks (a FIFO without a writer would block an ordinary open
// for ever).
TEST(InputFiles, SpecialFilesAreRefusedBeforeAnyRead) {
  char pattern[] = "/tmp/dxe-special-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  for (const test_support::SpecialFile& f : test_support::special_files()) {
    SCOPED_TRACE(f.name);
    const std::string path = dir + "/" + f.name;
    ASSERT_TRUE(f.make(path));
    std::vector<uint8_t> bytes{1};
    std::string why;
    EXPECT_EQ(dxe_host::read_input_file(path, 1u << 20, &bytes, &why), FileRead::kCannotRead);
    EXPECT_EQ(why, f.reason);
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(sim::RegularFile::open(path, &why).has_value());
    EXPECT_EQ(why, f.reason);
  }
  std::filesystem::remove_all(dir);
}

// Each reader of a named file, on an endless device, a FIFO and a folder: a
// message, not a process that blocks, reads until memory runs out or aborts.
TEST(InputFiles, EveryNamedFileReaderRefusesEndlessAndFolderInput) {
  struct Reader {
    const char* name;
    std::function<void(const std::string&)> read;
  };
  const dxe_host::Options options;
  const Reader readers[] = {
      {"json", [](const std::string& path) { dxe_host::json::parse_file(path); }},
      {"scenario", [&](const std::string& path) { dxe_host::load_scenario(path, options); }},
      {"data_file_form",
       [](const std::string& path) {
         const dxe_host::json::Value v = dxe_host::json::parse(R"({"data": {"file": ")" + path + R"("}})", "s.json");
         dxe_host::Args(v, "section", "/").bytes("data");
       }},
  };
  char pattern[] = "/tmp/dxe-readers-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string fifo = std::string(pattern) + "/fifo";
  ASSERT_TRUE(test_support::make_fifo(fifo));
  for (const Reader& r : readers) {
    for (const std::string& path : {std::string("/dev/zero"), std::string("/tmp"), fifo}) {
      SCOPED_TRACE(std::string(r.name) + " " + path);
      try {
        r.read(path);
        ADD_FAILURE() << "accepted";
      } catch (const dxe_host::InputError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("cannot read"), std::string::npos) << what;
        if (path != "/tmp") EXPECT_NE(what.find("not a regular file"), std::string::npos) << what;
      }
    }
  }
  std::string why;
  EXPECT_FALSE(dxe_host::read_database_file("/tmp", &why).has_value());
  EXPECT_EQ(why, "cannot be read (a folder, not a regular file)");
  std::filesystem::remove_all(pattern);
}

TEST(ScenarioReader, AnObjectOfVeryManyMembersIsReadWhole) {
  // 200000 members once took minutes: each name was compared with all before it.
  constexpr int kMembers = 200000;
  std::string text = "{";
  for (int i = 0; i < kMembers; ++i) text += "\"m" + std::to_string(i) + "\": " + std::to_string(i) + ",\n";
  std::string duplicate = text + "\"m7\": 0}";
  text += "\"last\": true}";
  const dxe_host::json::Value v = dxe_host::json::parse(text, "many.json");
  ASSERT_EQ(v.members().size(), static_cast<size_t>(kMembers) + 1);
  EXPECT_EQ(v.find("m199999")->as_u64(), 199999u);
  try {
    dxe_host::json::parse(duplicate, "many.json");
    FAIL() << "accepted";
  } catch (const dxe_host::InputError& e) {
    EXPECT_EQ(std::string(e.what()),
              "many.json:" + std::to_string(kMembers + 1) + ":1: member \"m7\" appears twice (first at line 8)");
  }
}

}  // namespace

namespace {

// An image that shrinks after it was opened (another program rewrites it while
// it is judged): its bytes stay readable, the lost part reads as zeros, and the
// image says it changed, so that no verdict is given on it.
TEST(ImageBytes, AnImageThatShrinksWhileItIsJudgedIsNoCrash) {
  char folder[] = "/tmp/image-bytes-test-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/big.efi";
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(1u << 20, 'M');
  }
  std::string why;
  std::optional<dxe_host::ImageBytes> image = dxe_host::ImageBytes::open(path, &why);
  ASSERT_TRUE(image.has_value()) << why;
  ASSERT_EQ(image->size(), 1u << 20);
  EXPECT_FALSE(image->changed(&why));
  ASSERT_EQ(truncate(path.c_str(), 4096), 0);
  size_t kept = 0;
  for (size_t i = 0; i < image->size(); ++i) kept += image->data()[i] == 'M';
  EXPECT_EQ(kept, 4096u);
  EXPECT_TRUE(image->changed(&why));
  EXPECT_EQ(why, "changed while it was judged (1048576 bytes when opened, 4096 now)");
  unlink(path.c_str());
  rmdir(folder);
}

}  // namespace
