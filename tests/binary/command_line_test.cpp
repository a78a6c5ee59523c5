// dxe-host's command line forms: --opt=value and --opt value, -j N and -jN, --
// before names that look like options, and - for standard input wherever a file
// is read, all giving the same report as the plain form.
#include <gtest/gtest.h>

#include <string>

#include "tests/binary/child.h"

namespace {

using test_child::dxe_host;
using Result = test_child::HostRun;

const std::string kMaterial = std::string(DXE_SOURCE_DIR) + "/scenarios/secure-boot";
std::string m(const std::string& name) { return "'" + kMaterial + "/" + name + "'"; }

struct SameReport {
  const char* name;
  std::string plain;
  std::string other;
};

TEST(CommandLine, EveryFormOfAnOptionGivesTheSameReport) {
  const std::string images = m("signed.efi") + " " + m("revoked.efi");
  const std::string dbs = "--db " + m("db.esl") + " --dbx " + m("dbx.esl");
  const SameReport cases[] = {
      {"equals", "verify-image " + dbs + " " + images,
       "verify-image --db=" + m("db.esl") + " --dbx=" + m("dbx.esl") + " " + images},
      {"options after images", "verify-image " + dbs + " " + images, "verify-image " + images + " " + dbs},
      {"-j N", "verify-image -j 1 " + dbs + " " + images, "verify-image -j1 " + dbs + " " + images},
      {"--jobs=N", "verify-image -j 2 " + dbs + " " + images, "verify-image --jobs=2 " + dbs + " " + images},
      {"--", "verify-image " + dbs + " " + images, "verify-image " + dbs + " -- " + images},
      {"db from stdin", "verify-image " + dbs + " " + images,
       "verify-image --db - --dbx " + m("dbx.esl") + " " + images + " < " + m("db.esl")},
      {"dbx from stdin", "verify-image " + dbs + " " + images,
       "verify-image --db " + m("db.esl") + " --dbx=- " + images + " < " + m("dbx.esl")},
      {"update before images", "verify-image " + dbs + " --apply-update dbx=" + m("dbx.esl") + " " + images,
       "verify-image " + dbs + " " + images + " --apply-update=dbx=" + m("dbx.esl")},
      {"json", "verify-image --json " + dbs + " " + images, "verify-image --json=true " + dbs + " " + images},
      {"boot --images=", std::string("boot --native --images '") + DXE_EFI_DIR + "'",
       std::string("boot --native --images='") + DXE_EFI_DIR + "'"},
  };
  for (const SameReport& c : cases) {
    const Result plain = dxe_host(c.plain);
    const Result other = dxe_host(c.other);
    EXPECT_NE(plain.code, 2) << c.name << ": " << plain.err;
    EXPECT_EQ(other.code, plain.code) << c.name << ": " << other.err;
    EXPECT_EQ(other.out, plain.out) << c.name;
    EXPECT_FALSE(plain.out.empty()) << c.name;
  }
}

// An image from standard input is judged as the file is, under the name "-".
TEST(CommandLine, AnImageFromStandardInputIsJudgedAsItsFile) {
  const std::string dbs = "--db " + m("db.esl") + " --dbx " + m("dbx.esl");
  for (const char* image : {"signed.efi", "revoked.efi", "unsigned.efi"}) {
    const Result file = dxe_host("verify-image " + dbs + " " + m(image));
    const Result piped = dxe_host("verify-image " + dbs + " - < " + m(image));
    EXPECT_EQ(piped.code, file.code) << image << ": " << piped.err;
    const std::string path = kMaterial + "/" + image;
    const std::string verdict = file.out.substr(0, file.out.find('\n'));
    ASSERT_EQ(verdict.rfind(path + ": ", 0), 0u) << file.out;
    EXPECT_EQ(piped.out.substr(0, piped.out.find('\n')), "-: " + verdict.substr(path.size() + 2)) << piped.out;
    // The records and digests: the lines after the verdict, up to the table.
    const auto body = [](const std::string& out) {
      const size_t start = out.find('\n');
      return out.substr(start, out.find("\nimage ") - start);
    };
    // The record names the file by its device path, which ends in the name.
    std::string expected = body(file.out);
    for (size_t at = expected.find(std::string("\\") + image); at != std::string::npos;
         at = expected.find(std::string("\\") + image, at))
      expected.replace(at + 1, std::string(image).size(), "-");
    EXPECT_EQ(body(piped.out), expected) << image;
  }
}

// A scenario from standard input runs as its file does, its own files taken from
// the current folder; the report calls it "standard input".
TEST(CommandLine, AScenarioFromStandardInputRunsAsItsFile) {
  const std::string folder = std::string(DXE_SOURCE_DIR) + "/scenarios";
  for (const char* form : {"", "--json "}) {
    const Result file = dxe_host(std::string("boot ") + form + "'" + folder + "/default.json'");
    Result piped;
    piped.code = test_child::command("cd '" + folder + "' && '" + DXE_HOST_PATH + "' boot " + form + "- < default.json",
                                     &piped.out, &piped.err);
    EXPECT_EQ(file.code, 0) << file.err;
    EXPECT_EQ(piped.code, 0) << piped.err;
    std::string expected = file.out;
    const std::string path = folder + "/default.json";
    expected.replace(expected.find(path), path.size(), "standard input");
    EXPECT_EQ(piped.out, expected) << form;
  }
  Result bad;
  bad.code = test_child::command(std::string("printf '{\"steps\": [\\n  {\"do\": \"start\", \"driver\": 5}\\n]}' | '") +
                                     DXE_HOST_PATH + "' boot -",
                                 &bad.out, &bad.err);
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err, "dxe-host: standard input:2:29: step 1 (start): \"driver\" must be a string, not a number\n");
}

}  // namespace
