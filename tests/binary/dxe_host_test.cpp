// dxe-host boot: scenario checking (file, place, what; exit 2 and nothing runs),
// the command line, the same report natively and through the loader, the variable
// dumps, and halts and faults of loaded images in the report.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <vector>

#include "tests/binary/child.h"
#include "tests/binary/test_image.h"
#include "tests/special_files.h"
#include "tools/dxe-host/core/json.h"
#include "tools/dxe-host/core/registry.h"
#include "tools/dxe-host/scenario/scenario.h"

namespace {

// Checks dxe-host from two sides: scenario errors by calling the parser in this process and
// catching InputError, and exit codes, output and variable dumps by running the built command
// through the shell. Tests that need files put them in a TempDir, a uniquely named folder under
// /tmp that is removed with its contents when the object goes out of scope, so its paths must not
// outlive it. Exit code 2 stands for input refused before anything ran, 1 for a boot that ran but
// missed an expectation or faulted, and 0 for success.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/dxe-host-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  // The output of rm is collected in scratch_ and ignored. rm removes a symbolic link itself and
  // does not follow it, which matters for the test that links to /dev/zero.
  ~TempDir() { test_child::command("rm -rf '" + path_ + "'", &scratch_, &scratch_); }
  const std::string& path() const { return path_; }
  // Binary mode keeps the bytes as given, and the temporary stream is closed before the path is
  // returned. A folder named inside the file name must already exist.
  std::string write(const std::string& name, const std::string& text) const {
    const std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
  // For images: the string is built from a range, so zero bytes inside the image are kept.
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    return write(name, std::string(bytes.begin(), bytes.end()));
  }

 private:
  std::string path_;
  mutable std::string scratch_;
};

// A file that cannot be opened reads as an empty string, so a missing dump file shows up as a
// failed comparison.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using Result = test_child::HostRun;
using test_child::dxe_host;

// --- scenario checking, in process ---------------------------------------------

struct BadScenario {
  // Becomes the last part of the GoogleTest test name, so it must be unique among the cases and
  // use letters, digits and underscores.
  const char* name;
  const char* text;
  const char* message;  // what follows "s.json:"
};
// GoogleTest finds this overload by argument lookup, so it must stay in the namespace of
// BadScenario. Without it a failure would print the raw bytes of the struct.
void PrintTo(const BadScenario& c, std::ostream* os) { *os << c.name; }

class ScenarioErrors : public ::testing::TestWithParam<BadScenario> {};

// The scenario text is passed directly and "s.json" is the label expected at the front of the
// message; no such file is written.
TEST_P(ScenarioErrors, NameTheFileThePlaceAndWhatIsWrong) {
  dxe_host::Options options;
  options.images_dir = DXE_EFI_DIR;
  try {
    dxe_host::parse_scenario(GetParam().text, "s.json", options);
    FAIL() << "accepted";
  } catch (const dxe_host::InputError& e) {
    // rfind with position 0 can match only at the very start, so this is a prefix test. A case may
    // therefore give just the beginning of its message, but the place must be exact.
    EXPECT_EQ(std::string(e.what()).rfind(std::string("s.json:") + GetParam().message, 0), 0u) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScenarioErrors,
    ::testing::Values(
        BadScenario{"syntax", R"({"steps": [})", "1:12: expected a value, found '}'"},
        BadScenario{"trailing_comma", "{\"steps\": [],\n}", "2:1: expected a member name"},
        BadScenario{"duplicate_member", "{\"steps\": [],\n \"steps\": []}", "2:2: member \"steps\" appears twice"},
        BadScenario{"unterminated_string", R"({"steps": ["abc)", "1:16: unterminated string"},
        BadScenario{"control_character", "{\"description\": \"a\tb\", \"steps\": []}", "1:19: a control character"},
        BadScenario{"leading_zero", R"({"steps": [], "x": 012})", "1:21: a number may not have leading zeros"},
        BadScenario{"deep_nesting", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
                    "1:66: nesting deeper"},
        BadScenario{"utf8_lone_continuation",
                    "{\"description\": \"a\x80"
                    "b\", \"steps\": []}",
                    "1:19: not valid UTF-8: byte 0x80 cannot start a character"},
        BadScenario{"utf8_truncated", "{\"steps\": [],\n \"description\": \"ab\xE2\x82\"}",
                    "2:20: not valid UTF-8: byte 0xE2 needs 2 continuation bytes"},
        BadScenario{"utf8_overlong", "{\"description\": \"\xC0\xAF\", \"steps\": []}",
                    "1:18: not valid UTF-8: an overlong encoding"},
        BadScenario{"utf8_surrogate", "{\"description\": \"\xED\xA0\x80\", \"steps\": []}",
                    "1:18: not valid UTF-8: an encoded surrogate"},
        BadScenario{"utf8_beyond_unicode", "{\"description\": \"\xF4\x90\x80\x80\", \"steps\": []}",
                    "1:18: not valid UTF-8: beyond U+10FFFF"},
        BadScenario{"utf8_in_member_name", "{\"steps\": [], \"\xFF\": 1}",
                    "1:16: not valid UTF-8: byte 0xFF cannot start a character"},
        BadScenario{"garbage_after", R"({"steps": []} x)", "1:15: unexpected 'x' after the end"},
        BadScenario{"not_an_object", R"([])", "1:1: the scenario must be an object"},
        BadScenario{"no_steps", R"({"description": "x"})", "1:1: the scenario: needs \"steps\""},
        BadScenario{"unknown_top_member", R"({"steps": [], "stpes": []})",
                    "1:15: the scenario: unknown member \"stpes\""},
        BadScenario{"step_not_object", R"({"steps": [3]})", "1:12: step 1 must be an object"},
        BadScenario{"step_without_do", R"({"steps": [{"note": "x"}]})", "1:12: step 1: needs \"do\""},
        BadScenario{"unknown_kind", R"({"steps": [{"do": "strat"}]})",
                    "1:19: step 1: \"do\" names no step kind: \"strat\""},
        BadScenario{"typo_in_member", "{\"steps\": [\n {\"do\": \"start\", \"drvier\": \"x\"}]}",
                    "2:18: step 1 (start): unknown member \"drvier\""},
        BadScenario{"unknown_driver", R"({"steps": [{"do": "start", "driver": "x"}]})",
                    "1:38: step 1 (start): \"driver\" names no driver: \"x\""},
        BadScenario{"bad_guid", R"({"steps": [{"do": "install_protocol", "guid": "1234"}]})",
                    "1:47: step 1 (install_protocol): \"guid\": \"1234\" is neither a GUID"},
        BadScenario{"bad_hex", R"({"steps": [{"do": "set_variable", "name": "A", "attributes": 7, "data": "0g"}]})",
                    "1:73: step 1 (set_variable): \"data\": \"0g\" is not hex bytes"},
        BadScenario{"bad_attribute",
                    R"({"steps": [{"do": "set_variable", "name": "A", "attributes": "NV+XX", "data": ""}]})",
                    "1:62: step 1 (set_variable): \"attributes\": unknown attribute \"XX\""},
        BadScenario{"bad_event", R"({"steps": [{"do": "signal", "event": "boot"}]})",
                    "1:38: step 1 (signal): \"event\" must be end_of_dxe"},
        BadScenario{"unknown_platform_section", R"({"platform": {"pci": {}}, "steps": []})",
                    "1:22: the scenario: \"platform\": \"pci\" is not a platform section"},
        BadScenario{"timer_out_of_range", R"({"platform": {"timer": {"start": 16777216}}, "steps": []})",
                    "1:34: the scenario: \"platform\": \"timer\": \"start\" must fit the 24-bit counter"},
        BadScenario{"variable_without_data",
                    R"({"platform": {"variables": [{"name": "A", "attributes": 7}]}, "steps": []})",
                    "1:29: the scenario: \"platform\": \"variables\"[0]: needs \"data\""},
        BadScenario{"image_missing", R"({"steps": [{"do": "start", "image": "nothere.efi"}]})",
                    "1:37: step 1 (start): \"image\" names nothere.efi, which cannot be read"},
        BadScenario{"device_uninstall_with_contents",
                    R"({"steps": [{"do": "launch.keyboard", "op": "uninstall", "usb": true}]})",
                    "1:64: step 1 (launch.keyboard): \"usb\" goes with install or reinstall"},
        BadScenario{"device_op_unknown", R"({"steps": [{"do": "launch.graphics_output", "op": "remove"}]})",
                    "1:51: step 1 (launch.graphics_output): \"op\" must be install, reinstall or uninstall"}),
    [](const auto& info) { return std::string(info.param.name); });

// A registered area makes its section name and step prefix acceptable even when the step itself
// has no implementation. Compare the unknown_platform_section case, where "pci" is refused.
TEST(Scenario, StepsAndSectionsOfAnAreaNotBuiltYetAreKept) {
  // An area of its own: the real areas register their steps as they are built.
  dxe_host::register_area("unbuilt");
  dxe_host::Options options;
  const dxe_host::Scenario s = dxe_host::parse_scenario(
      R"({"platform": {"unbuilt": {"anything": 1}}, "steps": [{"do": "unbuilt.enumerate", "whatever": [1]}]})",
      "s.json", options);
  ASSERT_EQ(s.steps.size(), 1u);
  // An empty action marks the step as parsed but with nothing to run.
  EXPECT_FALSE(s.steps[0].action);
  EXPECT_EQ(s.not_built_sections, std::vector<std::string>{"unbuilt"});
}

TEST(Scenario, AnImageFileRunsOnlyThroughTheLoader) {
  TempDir dir;
  // The code is xor eax, eax and ret, an entry point that returns EFI_SUCCESS. The image is well
  // formed, so the refusal below comes from native mode and not from the file.
  const std::string image = dir.write("ok.efi", test_image::with_code({0x31, 0xC0, 0xC3}));
  dxe_host::Options options;
  options.mode = dxe_host::Mode::kNative;
  // The path goes into the JSON unescaped, which works because the temporary folder's name has no
  // quotes or backslashes.
  const std::string text = R"({"steps": [{"do": "start", "image": ")" + image + R"("}]})";
  try {
    dxe_host::parse_scenario(text, "s.json", options);
    FAIL() << "accepted";
  } catch (const dxe_host::InputError& e) {
    EXPECT_NE(std::string(e.what()).find("runs only through the loader"), std::string::npos) << e.what();
  }
}

// --- the command ---------------------------------------------------------------

struct BadCommandLine {
  const char* arguments;
  const char* says;     // after "dxe-host: "
  const char* command;  // whose --help the hint names ("" for the tool's)
};

TEST(DxeHost, ABadCommandLineSaysWhatAndPointsToTheHelp) {
  const BadCommandLine cases[] = {
      {"", "no command given", ""},
      {"frobnicate", "unknown command \"frobnicate\"", ""},
      {"--frob", "unknown option \"--frob\"", ""},
      {"--generate nroff", "--generate takes man or bash-completion", ""},
      {"boot --frob", "unknown option \"--frob\"", " boot"},
      {"boot a.json b.json", "unexpected argument \"b.json\"", " boot"},
      {"boot --dump-variables", "--dump-variables needs a value (DIR)", " boot"},
      {"boot --images=", "--images needs a value (DIR)", " boot"},
      {"boot --images ''", "--images needs a folder", " boot"},
      {"verify-image --db a.esl --db b.esl x.efi", "--db given 2 times (at most 1)", " verify-image"},
      {"verify-image --db - --dbx - x.efi", "standard input (-) can be read once only: --db and --dbx both name it",
       " verify-image"},
      {"verify-image --db=- -", "standard input (-) can be read once only: --db and IMAGE both name it",
       " verify-image"},
      {"verify-image --apply-update dbx=- - ", "standard input (-) can be read once only", " verify-image"},
      {"verify-image --jobs=0 x.efi", "-j takes a number of workers from 1 to 1024 (got \"0\")", " verify-image"},
  };
  for (const BadCommandLine& c : cases) {
    const Result r = dxe_host(std::string(c.arguments) + " </dev/null");
    EXPECT_EQ(r.code, 2) << c.arguments;
    EXPECT_TRUE(r.out.empty()) << c.arguments << ": " << r.out;
    EXPECT_EQ(r.err.rfind(std::string("dxe-host: ") + c.says, 0), 0u) << c.arguments << ": " << r.err;
    const std::string hint = std::string("\nRun 'dxe-host") + c.command + " --help' for the usage.\n";
    EXPECT_TRUE(r.err.size() > hint.size() && r.err.compare(r.err.size() - hint.size(), hint.size(), hint) == 0)
        << c.arguments << ": " << r.err;
  }
  const Result help = dxe_host("help all");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("check_variable"), std::string::npos);
}

TEST(DxeHost, EachCommandHasItsOwnHelpAndTheToolItsVersion) {
  for (const char* command : {"boot", "verify-image", "help"}) {
    const Result r = dxe_host(std::string(command) + " --help");
    EXPECT_EQ(r.code, 0) << command << ": " << r.err;
    EXPECT_NE(r.out.find(std::string("Usage: dxe-host ") + command), std::string::npos) << r.out;
    EXPECT_EQ(dxe_host(std::string(command) + " -h").out, r.out) << command;
  }
  const Result tool = dxe_host("--help");
  EXPECT_EQ(tool.code, 0);
  for (const char* s : {"boot", "verify-image", "help", "--version"})
    EXPECT_NE(tool.out.find(s), std::string::npos) << s;

  // "dxe-host 1.0 (git 1a2b3c4-dirty)" or, outside a checkout, "dxe-host 1.0"; then
  // the folders the images and scenarios come from.
  const Result version = dxe_host("--version");
  EXPECT_EQ(version.code, 0);
  const std::string first = version.out.substr(0, version.out.find('\n'));
  EXPECT_TRUE(std::regex_match(first, std::regex("dxe-host [0-9]+\\.[0-9]+( \\(git [0-9a-f]+(-dirty)?\\))?"))) << first;
  EXPECT_NE(version.out.find(std::string("\nimages: ") + DXE_EFI_DIR + " (build tree)\n"), std::string::npos)
      << version.out;
  EXPECT_NE(version.out.find(std::string("\nscenarios: ") + DXE_SOURCE_DIR + "/scenarios\n"), std::string::npos)
      << version.out;
}

// The driver value 5 is the 29th character of the second line, hence 2:29.
TEST(DxeHost, ABadScenarioRunsNothingAndExits2) {
  TempDir dir;
  const std::string file = dir.write("bad.json", "{\"steps\": [\n  {\"do\": \"start\", \"driver\": 5}\n]}");
  const Result r = dxe_host("boot '" + file + "' --dump-variables '" + dir.path() + "/dump'");
  EXPECT_EQ(r.code, 2);
  // The whole of standard error is compared, so a second message would fail the test too.
  EXPECT_EQ(r.err, "dxe-host: " + file + ":2:29: step 1 (start): \"driver\" must be a string, not a number\n");
  EXPECT_TRUE(r.out.empty());
  struct stat st;
  // stat fails when the folder does not exist, so a nonzero result means the dump folder was not
  // even created.
  EXPECT_NE(stat((dir.path() + "/dump").c_str(), &st), 0) << "nothing may run, not even the dump";

  const Result missing = dxe_host("boot '" + dir.path() + "/none.json'");
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.err.find("none.json: cannot read"), std::string::npos) << missing.err;
}

TEST(DxeHost, AMalformedImageIsRefusedWithExit2) {
  TempDir dir;
  std::vector<uint8_t> image = test_image::with_code({0x31, 0xC0, 0xC3});
  test_image::put16(image, test_image::field::kMachine, 0x14C);
  const std::string efi = dir.write("x86.efi", image);
  // The image is named without a folder, yet the message below must give its full path in the
  // temporary folder: the name is resolved against the scenario's folder.
  const std::string file = dir.write("s.json", R"({"steps": [{"do": "start", "image": "x86.efi"}]})");
  const Result r = dxe_host("boot '" + file + "'");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find(":1:37: step 1 (start): \"image\" names " + efi +
                       ", refused: not an x64 image (machine 0x14C, expected 0x8664)"),
            std::string::npos)
      << r.err;
  // The same image named through --images for a driver.
  test_image::put16(image, test_image::field::kMachine, 0x8664);
  // The machine field was put back to x64 just above, so that the subsystem is the one wrong field
  // left and the message must be about it.
  test_image::put16(image, test_image::field::kSubsystem, 2);
  dir.write("image-security-driver.efi", image);
  const std::string by_name = dir.write("d.json", R"({"steps": [{"do": "start", "driver": "image-security-driver"}]})");
  // With --images the driver name is looked up as a .efi file of that name in the given folder, so
  // this damaged image takes the place of the built driver.
  const Result r2 = dxe_host("boot '" + by_name + "' --images '" + dir.path() + "'");
  EXPECT_EQ(r2.code, 2);
  EXPECT_NE(r2.err.find("subsystem 2 is not an EFI application or driver"), std::string::npos) << r2.err;
}

// A variables_from folder holding a folder, a FIFO, a socket or a device under a
// variable's name: exit 2 with the file and the reason, and nothing runs (and
// nothing blocks on the FIFO).
TEST(DxeHost, AVariablesFolderWithAFolderOrEndlessFileExits2) {
  const std::string name = "SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";
  struct Case {
    const char* what;
    const char* reason;
  };
  std::vector<Case> cases = {Case{"folder", "a folder, not a regular file"}};
  for (const test_support::SpecialFile& f : test_support::special_files()) cases.push_back(Case{f.name, f.reason});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    mkdir((dir.path() + "/vars").c_str(), 0755);
    const std::string file = dir.path() + "/vars/" + name;
    if (std::string(c.what) == "folder") {
      mkdir(file.c_str(), 0755);
    } else {
      for (const test_support::SpecialFile& f : test_support::special_files())
        if (std::string(c.what) == f.name) ASSERT_TRUE(f.make(file));
    }
    const std::string scenario = dir.write("s.json", R"({"platform": {"variables_from": "vars"}, "steps": []})");
    const Result r = dxe_host("boot '" + scenario + "' --native");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("the scenario: \"platform\": \"variables_from\" cannot be loaded: " + file), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

// A description of raw bytes that are not UTF-8 is refused at its place, so no
// report, text or --json, ever carries them.
TEST(DxeHost, AScenarioThatIsNotUtf8Exits2WithItsPlace) {
  TempDir dir;
  // The byte 0xE9 follows the three letters that start at column 18, so it is at column 21. In
  // UTF-8 it would have to begin a three-byte character, but a quote comes next.
  const std::string file = dir.write("s.json", std::string("{\"description\": \"caf\xE9\",\n \"steps\": []}"));
  const Result r = dxe_host("boot '" + file + "' --json --native");
  EXPECT_EQ(r.code, 2);
  // The error is plain text on standard error even though --json was asked for.
  EXPECT_EQ(r.err, "dxe-host: " + file + ":1:21: not valid UTF-8: byte 0xE9 needs 2 continuation bytes\n");
  EXPECT_TRUE(r.out.empty());
}

// The reports are compared byte for byte, so a value that differs between the two modes or from
// run to run, such as a raw host address, must not appear in them.
TEST(DxeHost, TheDefaultBootGivesTheSameReportNativelyAndThroughTheLoader) {
  const Result loaded = dxe_host("boot");
  const Result native = dxe_host("boot --native");
  EXPECT_EQ(loaded.code, 0) << loaded.out << loaded.err;
  EXPECT_EQ(native.code, 0) << native.out << native.err;
  EXPECT_EQ(loaded.out, native.out);
  // Two empty or cut-short reports would also be equal; this line shows that the boot got as far
  // as port access.
  EXPECT_NE(loaded.out.find("port 0x1808 read"), std::string::npos) << loaded.out;

  const Result json_loaded = dxe_host("boot --json");
  const Result json_native = dxe_host("boot --native --json");
  EXPECT_EQ(json_loaded.code, 0);
  EXPECT_EQ(json_loaded.out, json_native.out);
  const dxe_host::json::Value report = dxe_host::json::parse(json_loaded.out, "report");
  const dxe_host::json::Value* steps = report.find("steps");
  // Stops the test here, because the lines below use the pointer.
  ASSERT_NE(steps, nullptr);
  ASSERT_TRUE(steps->is(dxe_host::json::Type::kArray));
  const dxe_host::json::Value scenario =
      dxe_host::json::parse_file(std::string(DXE_SOURCE_DIR) + "/scenarios/default.json");
  // A boot without a scenario file is expected to run scenarios/default.json, with one report
  // entry for each of its steps.
  EXPECT_EQ(steps->items().size(), scenario.find("steps")->items().size());
  for (const auto& step : steps->items()) {
    ASSERT_NE(step.find("result"), nullptr);
    ASSERT_NE(step.find("changes"), nullptr);
  }
}

// The dump has one numbered folder per state: 000 is the store before the first step, 001 after
// the first step, and so on. Before is thus in 000 and 001 and gone from 002, and the escaped name
// first appears in 003. In that name the first dot becomes %2E and the slash %2F, while the second
// dot can stay as it is.
TEST(DxeHost, DumpsTheVariablesAfterEveryStepInEfivarfsForm) {
  TempDir dir;
  const std::string file = dir.write("s.json", R"({
    "platform": {"variables": [{"name": "Before", "attributes": "NV+BS", "data": "aa bb"}]},
    "steps": [
      {"do": "set_variable", "name": "Added", "guid": "11111111-2222-3333-4444-555555555555",
       "attributes": ["BS", "RT"], "data": [{"u16": 258}, {"utf16": "A"}]},
      {"do": "delete_variable", "name": "Before"},
      {"do": "set_variable", "name": "../escape", "attributes": 7, "data": "01"}
    ]})");
  const std::string dump = dir.path() + "/dump";
  const Result r = dxe_host("boot '" + file + "' --dump-variables '" + dump + "'");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // The GUID that variables get when the scenario names none, as with Before and ../escape here.
  const std::string global = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
  // The length is given because the text contains zero bytes, where a plain literal would end.
  // NV+BS is 1 + 2 = 3, stored as four little-endian bytes ahead of the data aa bb.
  EXPECT_EQ(read_file(dump + "/000/Before-" + global), std::string("\x03\0\0\0\xaa\xbb", 6));
  // BS+RT is 2 + 4 = 6. The number 258 is 0x0102 and gives the bytes 02 01; the UTF-16 text A
  // gives 41 00 and then a two-byte terminator. Four attribute bytes and six data bytes make 10.
  EXPECT_EQ(read_file(dump + "/001/Added-11111111-2222-3333-4444-555555555555"),
            std::string("\x06\0\0\0\x02\x01\x41\0\0\0", 10));
  EXPECT_EQ(read_file(dump + "/001/Before-" + global).size(), 6u);
  struct stat st;
  EXPECT_NE(stat((dump + "/002/Before-" + global).c_str(), &st), 0);
  // A name that would leave the folder is written escaped, inside it.
  EXPECT_EQ(read_file(dump + "/003/%2E.%2Fescape-" + global), std::string("\x07\0\0\0\x01", 5));
  EXPECT_NE(r.out.find("+ Added 11111111-2222-3333-4444-555555555555 BS+RT, 6 bytes: 02 01 41 00 00 00"),
            std::string::npos)
      << r.out;
  // The report prints GUIDs in upper case, unlike the lower-case file names of the dump.
  EXPECT_NE(r.out.find("- Before 8BE4DF61-93CA-11D2-AA0D-00E098032B8C (global variable)"), std::string::npos);

  // A second run into the same folder is refused before anything runs.
  const Result again = dxe_host("boot '" + file + "' --dump-variables '" + dump + "'");
  // The first run filled the folder. Refusing it keeps files of an earlier boot from mixing with
  // those of a later one.
  EXPECT_EQ(again.code, 2);
  EXPECT_NE(again.err.find("must be new or empty"), std::string::npos) << again.err;
  EXPECT_TRUE(again.out.empty());
}

// The check compares stored data 01 with 02, and the deletion succeeds where absent was expected.
// The second result also shows that a failed check does not end the boot: the third step still
// runs and both misses are counted.
TEST(DxeHost, AnUnmetExpectationOrFailedCheckExits1) {
  TempDir dir;
  const std::string file = dir.write("s.json", R"({"steps": [
      {"do": "set_variable", "name": "A", "attributes": 7, "data": "01"},
      {"do": "check_variable", "name": "A", "data": "02"},
      {"do": "delete_variable", "name": "A", "expect": "absent"}]})");
  const Result r = dxe_host("boot '" + file + "'");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("=> differs   <-- CHECK FAILED"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("=> deleted   <-- EXPECTED absent"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 expectations NOT met"), std::string::npos) << r.out;
}

TEST(DxeHost, AHaltEndsTheBootAndLaterStepsDoNotRun) {
  TempDir dir;
  // xor eax, eax; pause; jmp back
  dir.write("halt.efi", test_image::with_code({0x31, 0xC0, 0xF3, 0x90, 0xEB, 0xFC}));
  // Naming the halt as the expected result makes it a met expectation, which is why the exit code
  // below is 0 although the boot stopped early.
  const std::string file = dir.write("s.json", R"({"steps": [
      {"do": "start", "image": "halt.efi", "expect": "platform halted"},
      {"do": "signal", "event": "end_of_dxe"}]})");
  const Result r = dxe_host("boot '" + file + "' --json");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const dxe_host::json::Value report = dxe_host::json::parse(r.out, "report");
  const auto& steps = report.find("steps")->items();
  // The steps array counts from 0 but halted_at_step counts from 1, so steps[0] and "1" are the
  // same step. The step that did not run keeps its entry in the report.
  EXPECT_EQ(steps[0].find("result")->text(), "platform halted");
  EXPECT_EQ(steps[1].find("state")->text(), "not run");
  EXPECT_EQ(report.find("halted_at_step")->text(), "1");
}

// The one-byte nop puts the faulting load at 0x1001, one past the start of .text at 0x1000. The
// expected offset therefore shows that the faulting instruction is reported and not just the start
// of the section or the entry point. The final ret is not reached.
TEST(DxeHost, AFaultInsideAnImageIsReportedWithItsOffset) {
  TempDir dir;
  // nop; mov al, [0] -> page fault at offset 0x1001
  dir.write("fault.efi", test_image::with_code({0x90, 0x8A, 0x04, 0x25, 0x00, 0x00, 0x00, 0x00, 0xC3}));
  const std::string file = dir.write("s.json", R"({"steps": [
      {"do": "start", "image": "fault.efi"},
      {"do": "signal", "event": "end_of_dxe"}]})");
  const Result r = dxe_host("boot '" + file + "'");
  // A fault counts as a failed boot even though the step states no expectation.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("=> fault"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("fault: page fault reading 0x0 at fault.efi+0x1001 (.text+0x1)"), std::string::npos) << r.out;
  // The remaining step is listed with the reason it was skipped, so a fault does not shorten the
  // report.
  EXPECT_NE(r.out.find("not run (an image faulted)"), std::string::npos) << r.out;
}

}  // namespace
