// The drivers as firmware files (build/ffs/*.ffs, *.depex) and their volume
// (build/fv/drivers.fv): read back by UEFIExtract (uefitool-cli), which must find
// each file with its name, type, sections, sizes, valid checksums and the
// dependency expression the README gives; read back by our own volume reader;
// and written again byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "sim/bytes.h"
#include "sim/dxe/dependency_expression.h"
#include "sim/dxe/dispatcher.h"
#include "sim/text.h"
#include "sim/volume_image.h"
#include "tests/shell.h"
#include "tools/ffs-writer/deliverables.h"

namespace {

// The build directory, reached as the parent of the images' directory; ffs/ and fv/ lie beside the
// images.
const std::string kOut = std::string(DXE_EFI_DIR) + "/..";

// A file that cannot be opened gives an empty vector and no error, so a caller that depends on the
// content has to check for that.
std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Merges error output into the result and drops the exit status. Callers that expect silence
// compare with "", so a complaint on either stream fails them and is shown.
std::string run(const std::string& line) {
  std::string out;
  test_shell::command(line + " 2>&1", &out);
  return out;
}

// Owns a fresh directory and removes it with all its content at the end of the scope. Whatever is
// needed later must be read out before then.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/ffs-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { run("rm -rf '" + path_ + "'"); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// What UEFIExtract says about an image: its messages, and the info.txt of
// every element, keyed by the element's folder below the dump.
struct Extract {
  std::string messages;
  std::map<std::string, std::string> info;
};

// Works on a copy because the dump folder is read from beside the image, and this keeps it out of
// the build tree. All texts are loaded into the result before the temporary directory goes away.
Extract extract(const std::string& image) {
  TempDir dir;
  const std::string copy = dir.path() + "/image.bin";
  run("cp '" + image + "' '" + copy + "'");
  Extract e;
  e.messages = run("cd '" + dir.path() + "' && UEFIExtract image.bin all");
  const std::string list = run("cd '" + dir.path() + "/image.bin.dump' && find . -name info.txt | sort");
  std::istringstream lines(list);
  for (std::string path; std::getline(lines, path);) {
    std::ifstream in(dir.path() + "/image.bin.dump/" + path);
    // find prints "./folder/info.txt". The 2 drops "./" and the 9 drops "/info.txt": "./0
    // A/info.txt" has 14 characters, so 14 - 2 - 9 = 3 are kept, giving "0 A".
    e.info[path.substr(2, path.size() - 2 - 9)] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return e;
}

// The info of the one element whose folder ends in `leaf` and lies under a
// folder ending in `parent`.
std::string info_of(const Extract& e, const std::string& parent, const std::string& leaf) {
  // Both names are compared as endings, so callers can leave out the number at the front of a
  // folder name. An empty parent matches every place. The first match in key order wins, and
  // without a match the empty result makes the callers' searches fail.
  for (const auto& [path, text] : e.info) {
    const size_t slash = path.rfind('/');
    const std::string up = slash == std::string::npos ? "" : path.substr(0, slash);
    if (path.size() >= leaf.size() && path.compare(path.size() - leaf.size(), leaf.size(), leaf) == 0 &&
        up.size() >= parent.size() && up.compare(up.size() - parent.size(), parent.size(), parent) == 0)
      return text;
  }
  return "";
}

// For 300 this gives "Full size: 12Ch (300)"; the digits must be upper case but the h stays lower
// case.
std::string hex_size(size_t n) {
  std::ostringstream s;
  s << "Full size: " << std::uppercase << std::hex << n << "h (" << std::dec << n << ")";
  return s.str();
}

// UEFITool's text of an expression: one opcode a line.
std::string parsed_expression(const std::vector<uint8_t>& depex) {
  // Splits the one-line text at its spaces, except that PUSH stays on one line with its GUID.
  std::string text = sim::dependency_text(depex);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool guid_follows = text.compare(i, 5, "PUSH ") == 0;
    if (guid_follows) {
      out += text.substr(i, 5 + 36) + "\n";
      // A GUID is 36 characters long, so with "PUSH " the step is 41. It lands on the space after
      // the GUID, and the loop's own increment moves past that.
      i += 5 + 36;
      continue;
    }
    const size_t space = text.find(' ', i);
    out += text.substr(i, space - i) + "\n";
    // The last opcode has no space after it, and substr then takes the rest of the text. Without
    // the break, i would become npos, the increment would wrap it to 0 and the loop would start
    // over.
    if (space == std::string::npos) break;
    i = space;
  }
  return out;
}

// Searches only the tool's messages, not the info texts, where words such as "checksum" are
// ordinary labels. Some words are listed in both spellings because the search minds case.
void expect_clean(const Extract& e) {
  for (const char* word : {"checksum", "Checksum", "invalid", "Invalid", "align", "unknown", "size mismatch"})
    EXPECT_EQ(e.messages.find(word), std::string::npos) << word << " in:\n" << e.messages;
}

// Every driver file as UEFIExtract finds it: name, type, size, checksums, the
// four sections in order, the expression, the name and the version.
void expect_driver_files(const Extract& e) {
  for (const ffs_writer::Deliverable& d : ffs_writer::deliverables()) {
    SCOPED_TRACE(d.name);
    const std::string ffs_path = kOut + "/ffs/" + d.name;
    const std::vector<uint8_t> file = read_bytes(ffs_path + ".ffs");
    ASSERT_FALSE(file.empty());
    // The leading space stands between the folder's number and the name, so a driver whose name
    // merely ends in this one does not match.
    const std::string f = info_of(e, "", std::string(" ") + d.name);
    EXPECT_NE(f.find("File GUID: " + sim::guid_to_string(d.file_name)), std::string::npos) << f;
    EXPECT_NE(f.find("Subtype: DXE driver"), std::string::npos) << f;
    EXPECT_NE(f.find(hex_size(file.size())), std::string::npos) << f;
    EXPECT_NE(f.find("State: F8h"), std::string::npos) << f;
    EXPECT_NE(f.find("Header checksum: "), std::string::npos) << f;
    // Together with the two label checks around it, this tells that both checksums were looked at
    // and neither was called invalid.
    EXPECT_EQ(f.find("invalid"), std::string::npos) << f;
    EXPECT_NE(f.find("Data checksum: "), std::string::npos) << f;
    const std::string dir = std::string(" ") + d.name;
    // The digit at the front of each section's folder name is its position in the file, so these
    // lookups check the order of the sections as well as their presence.
    const std::string depex = info_of(e, dir, "0 DXE dependency section");
    // The expected lines are built from the separate .depex file, which ties that file to the
    // section inside the .ffs.
    EXPECT_NE(depex.find("Parsed expression:\n" + parsed_expression(read_bytes(ffs_path + ".depex"))),
              std::string::npos)
        << depex;
    const std::string pe = info_of(e, dir, "1 PE32 image section");
    EXPECT_NE(pe.find("Body size: "), std::string::npos);
    // The body leaves out the section header, so its size must equal that of the .efi file
    // exactly.
    const size_t image_size = read_bytes(std::string(DXE_EFI_DIR) + "/" + d.name + ".efi").size();
    std::ostringstream body;
    body << "Body size: " << std::uppercase << std::hex << image_size << "h";
    EXPECT_NE(pe.find(body.str()), std::string::npos) << pe;
    EXPECT_NE(info_of(e, dir, "2 UI section").find("Text: " + std::string(d.name)), std::string::npos);
    const std::string version = info_of(e, dir, "3 Version section");
    EXPECT_NE(version.find("Build number: 1\nVersion string: 1.0"), std::string::npos) << version;
  }
}

// The parser is an outside tool, so the tests that need it skip when the shell cannot find it.
bool uefiextract_missing() { return std::system("command -v UEFIExtract >/dev/null 2>&1") != 0; }

TEST(FirmwareFiles, OutsideParserReadsTheDriversVolume) {
  if (uefiextract_missing()) GTEST_SKIP() << "UEFIExtract not installed";
  const Extract e = extract(kOut + "/fv/drivers.fv");
  expect_clean(e);
  const std::string volume = info_of(e, "", " " + sim::guid_to_string(ffs_writer::kDriversVolume));
  EXPECT_NE(volume.find("FileSystem GUID: 8C8CE578-8A3D-4F1C-9935-896185C32DD3"), std::string::npos) << volume;
  EXPECT_NE(volume.find("Erase polarity: 1"), std::string::npos) << volume;
  EXPECT_NE(volume.find(", valid"), std::string::npos) << volume;
  // The a-priori file comes first and names image-security-driver alone.
  const std::string apriori = info_of(e, "", "0 DXE apriori file");
  EXPECT_NE(apriori.find("File GUID: FC510EE7-FFDC-11D4-BD41-0080C73C8881"), std::string::npos) << apriori;
  EXPECT_NE(apriori.find("Subtype: Freeform"), std::string::npos) << apriori;
  const std::string list = info_of(e, "0 DXE apriori file", "0 Raw section");
  EXPECT_NE(list.find("File list:\n" + sim::guid_to_string(ffs_writer::deliverables()[0].file_name) + "\n"),
            std::string::npos)
      << list;
  expect_driver_files(e);
}

TEST(FirmwareFiles, OutsideParserReadsEachFileWrappedAlone) {
  if (uefiextract_missing()) GTEST_SKIP() << "UEFIExtract not installed";
  for (const ffs_writer::Deliverable& d : ffs_writer::deliverables()) {
    TempDir dir;
    const std::string fv = dir.path() + "/alone.fv";
    ASSERT_EQ(run("'" FFS_WRITER_PATH "' volume '" + fv + "' " + sim::guid_to_string(ffs_writer::kDriversVolume) +
                  " '" + kOut + "/ffs/" + d.name + ".ffs'"),
              "");
    const Extract e = extract(fv);
    expect_clean(e);
    EXPECT_NE(info_of(e, "", std::string(" ") + d.name), "") << d.name;
  }
}

// Our reader finds the same files, in order, with the .ffs bytes as they are in
// the volume and the sections holding the image, the expression and the name.
TEST(FirmwareFiles, OurReaderFindsTheFilesAsWritten) {
  sim::VolumeImage volume;
  std::string error;
  ASSERT_TRUE(sim::load_volume_image(kOut + "/fv/drivers.fv", &volume, &error)) << error;
  EXPECT_TRUE(guid_equal(volume.name, ffs_writer::kDriversVolume));
  // The a-priori file first, then the drivers.
  ASSERT_EQ(volume.files.size(), ffs_writer::deliverables().size() + 1);
  const sim::FvFile& apriori = volume.files[0];
  EXPECT_TRUE(guid_equal(apriori.name, sim::kDxeAprioriFile));
  EXPECT_EQ(apriori.type, EFI_FV_FILETYPE_FREEFORM);
  ASSERT_EQ(apriori.sections.size(), 1u);
  EXPECT_EQ(apriori.sections[0].type, EFI_SECTION_RAW);
  EXPECT_EQ(apriori.sections[0].data.size(), sizeof(EFI_GUID));
  EXPECT_TRUE(guid_equal(sim::guid_at(apriori.sections[0].data, 0), ffs_writer::deliverables()[0].file_name));
  const std::vector<uint8_t> apriori_ffs = read_bytes(kOut + "/ffs/apriori.ffs");
  ASSERT_GE(apriori_ffs.size(), 24u);
  EXPECT_EQ(std::vector<uint8_t>(apriori_ffs.begin() + 24, apriori_ffs.end()), apriori.stored_body);
  for (size_t i = 1; i < volume.files.size(); ++i) {
    const ffs_writer::Deliverable& d = ffs_writer::deliverables()[i - 1];
    SCOPED_TRACE(d.name);
    const sim::FvFile& f = volume.files[i];
    EXPECT_EQ(volume.file_offsets[i] % 8, 0u);
    EXPECT_TRUE(guid_equal(f.name, d.file_name));
    EXPECT_EQ(f.type, EFI_FV_FILETYPE_DRIVER);
    const std::vector<uint8_t> ffs = read_bytes(kOut + "/ffs/" + d.name + ".ffs");
    ASSERT_GE(ffs.size(), 24u);
    EXPECT_EQ(std::vector<uint8_t>(ffs.begin() + 24, ffs.end()), f.stored_body);
    ASSERT_EQ(f.sections.size(), 4u);
    EXPECT_EQ(f.sections[0].type, EFI_SECTION_DXE_DEPEX);
    EXPECT_EQ(f.sections[0].data, read_bytes(kOut + "/ffs/" + d.name + ".depex"));
    EXPECT_EQ(f.sections[0].data, d.dependency());
    EXPECT_EQ(f.sections[1].type, EFI_SECTION_PE32);
    EXPECT_EQ(f.sections[1].data, read_bytes(std::string(DXE_EFI_DIR) + "/" + d.name + ".efi"));
    EXPECT_EQ(f.sections[2].type, EFI_SECTION_USER_INTERFACE);
    EXPECT_EQ(sim::to_utf8(std::u16string(reinterpret_cast<const char16_t*>(f.sections[2].data.data()),
                                          f.sections[2].data.size() / 2 - 1)),
              d.name);
    EXPECT_EQ(f.sections[3].type, EFI_SECTION_VERSION);
  }
  // Free space after the last file is erased; the reader has checked it.
  EXPECT_EQ(volume.bytes.back(), 0xFF);
}

// What each expression waits for, as the README explains it.
TEST(FirmwareFiles, ExpressionsWaitForTheVariableServices) {
  const EFI_GUID& variable = sim::EFI_VARIABLE_ARCH_PROTOCOL_GUID;
  const EFI_GUID& write = sim::EFI_VARIABLE_WRITE_ARCH_PROTOCOL_GUID;
  // The driver is an index into deliverables(), so the table depends on their order. The waiting
  // list is compared position by position, so its order counts too.
  struct Case {
    size_t driver;
    std::vector<EFI_GUID> installed;
    bool satisfied;
    std::vector<EFI_GUID> waiting;
  } cases[] = {
      {0, {}, true, {}},
      {1, {}, false, {variable}},
      {1, {write}, false, {variable}},
      {1, {variable}, true, {}},
      {2, {}, false, {variable, write}},
      {2, {variable}, false, {write}},
      {2, {write}, false, {variable}},
      {2, {variable, write}, true, {}},
  };
  for (const Case& c : cases) {
    const ffs_writer::Deliverable& d = ffs_writer::deliverables()[c.driver];
    SCOPED_TRACE(d.name);
    // Plays the part of the protocol database: a GUID counts as installed when the case lists it.
    const sim::DependencyResult r = sim::evaluate_dependency(d.dependency(), [&](const EFI_GUID& g) {
      for (const EFI_GUID& i : c.installed)
        if (guid_equal(i, g)) return true;
      return false;
    });
    ASSERT_TRUE(r.valid) << r.error;
    EXPECT_EQ(r.satisfied, c.satisfied);
    // Stops on a different length, since the loop below indexes both lists.
    ASSERT_EQ(r.waiting_for.size(), c.waiting.size());
    for (size_t i = 0; i < c.waiting.size(); ++i) EXPECT_TRUE(guid_equal(r.waiting_for[i], c.waiting[i]));
  }
}

// The writer run again on the same images gives the same bytes.
TEST(FirmwareFiles, WrittenAgainByteForByte) {
  TempDir dir;
  ASSERT_EQ(run("'" FFS_WRITER_PATH "' drivers '" DXE_EFI_DIR "' '" + dir.path() + "'"), "");
  for (const ffs_writer::Deliverable& d : ffs_writer::deliverables())
    for (const char* kind : {".ffs", ".depex"})
      EXPECT_EQ(read_bytes(dir.path() + "/ffs/" + d.name + kind), read_bytes(kOut + "/ffs/" + d.name + kind))
          << d.name << kind;
  EXPECT_EQ(read_bytes(dir.path() + "/ffs/apriori.ffs"), read_bytes(kOut + "/ffs/apriori.ffs"));
  EXPECT_EQ(read_bytes(dir.path() + "/fv/drivers.fv"), read_bytes(kOut + "/fv/drivers.fv"));
}

// Every input of `ffs-writer volume` is read as one FFS file before anything is
// written: anything else, or a second file of the same name, is refused with the
// input's name and the reason, and no volume is left behind.
TEST(FirmwareFiles, WriterRefusesInputsThatAreNotOneFfsFile) {
  TempDir dir;
  const std::string ffs = kOut + "/ffs/image-security-driver.ffs";
  const std::vector<uint8_t> good = read_bytes(ffs);
  ASSERT_GT(good.size(), 64u);
  auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir.path() + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  };
  std::vector<uint8_t> trailing = good;
  trailing.insert(trailing.end(), 8, 0xFF);
  std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
  std::vector<uint8_t> bad_data = good;
  bad_data[good.size() - 1] ^= 0x01;
  std::vector<uint8_t> deleted = good;
  deleted[23] = static_cast<uint8_t>(deleted[23] & ~0x10);  // stored inverted: the deleted bit set
  const std::string text = write("notes.txt", std::vector<uint8_t>(40, 'x'));
  struct Case {
    const char* what;
    std::vector<std::string> inputs;
    std::string message;
  } cases[] = {
      {"a volume", {kOut + "/fv/drivers.fv"}, "drivers.fv: a firmware volume, not an FFS file"},
      {"a text file", {text}, "notes.txt: not an FFS file: bad header checksum"},
      {"an empty file", {write("empty.ffs", {})}, "empty.ffs: not an FFS file: 0 bytes, a file header has 24"},
      {"the same file twice", {ffs, ffs}, "a second file named 7D3B1C6E-2A4F-4E8B-9C61-0B5A3E7F1D21"},
      {"bytes after the file", {write("trailing.ffs", trailing)}, "trailing.ffs: 8 bytes after the file's end"},
      {"a truncated file", {write("truncated.ffs", truncated)}, "truncated.ffs: not an FFS file: its size"},
      {"a bad data checksum", {write("bad-data.ffs", bad_data)}, "bad-data.ffs: bad file checksum"},
      {"a deleted file", {write("deleted.ffs", deleted)}, "deleted.ffs: the file is not live"},
      {"a missing file", {dir.path() + "/absent.ffs"}, "absent.ffs: cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string fv = dir.path() + "/out.fv";
    std::string line = "'" FFS_WRITER_PATH "' volume '" + fv + "' " + sim::guid_to_string(ffs_writer::kDriversVolume);
    for (const std::string& input : c.inputs) line += " '" + input + "'";
    std::string out, err;
    EXPECT_EQ(test_shell::command(line, &out, &err), 2);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(access(fv.c_str(), F_OK), -1) << "a volume was written";
  }
}

TEST(FirmwareFiles, WriterRefusesBadArguments) {
  std::string out;
  // Calls the shell directly because run() drops the exit status, and the status is what counts
  // here: 2 for a malformed GUID, for a missing image directory and for no arguments at all.
  EXPECT_EQ(test_shell::command("'" FFS_WRITER_PATH "' volume /tmp/x.fv not-a-guid", &out), 2);
  EXPECT_EQ(test_shell::command("'" FFS_WRITER_PATH "' drivers /nonexistent /tmp", &out), 2);
  EXPECT_EQ(test_shell::command("'" FFS_WRITER_PATH "'", &out), 2);
}

}  // namespace
