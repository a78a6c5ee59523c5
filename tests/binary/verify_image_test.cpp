// dxe-host verify-image on real material: a test PKI and images signed by
// osslsigncode, databases as cert-to-efi-sig-list, efivarfs and
// sign-efi-sig-list write them; the same verdicts through the shipped image and
// natively; refusal of bad input before any image is judged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sim/text.h"
#include "tests/binary/child.h"
#include "tests/binary/verify_image_material.h"
#include "tools/dxe-host/core/json.h"
#include "tools/dxe-host/core/printable.h"

namespace {

using dxe_host::json::Value;
using verify_image_material::Material;
using verify_image_material::Result;
using verify_image_material::verify_image;

// What these tests add to the verification tests' PKI and image.
constexpr const char* kMakeMaterial = R"(
osslsigncode sign -certs signer.crt -key signer.key -h sha256 -in image.efi -out signed.efi
osslsigncode sign -certs signer2.crt -key signer2.key -h sha256 -in image.efi -out revoked.efi
cert-to-efi-sig-list -g 11111111-2222-3333-4444-555555555555 ca.crt db.esl
cert-to-efi-sig-list -g 11111111-2222-3333-4444-555555555555 signer2.crt dbx.esl
hash-to-efi-sig-list image.efi image-hash.esl
printf '\047\000\000\000' | cat - db.esl > db.efivarfs
sign-efi-sig-list -k ca.key -c ca.crt db db.esl db.auth
printf 'not a signature database at all' > junk.bin
head -c 30 db.esl > truncated.esl
printf '\047\000\000' > short.efivarfs
: > empty.esl
printf '\047\000\000\000' > empty.efivarfs
rm -f huge.efi pipe.efi
truncate -s 300000000 huge.efi
mkfifo pipe.efi
)";

// Made for the build next to dxe-host, again when the scripts change, and shared
// by every test process (see tests/fixture_cache.h).
const Material& material() {
  static const Material m = verify_image_material::make("verify-image-material", kMakeMaterial);
  return m;
}

class VerifyImage : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(material().error.empty()) << material().error; }
  static std::string f(const std::string& name) { return material().file(name); }
  // The "images" of the JSON report, in order.
  static Value verdicts(const Result& r) {
    const Value report = dxe_host::json::parse(r.out, "verify-image output");
    const Value* images = report.find("images");
    return images != nullptr ? *images : Value();
  }
};

TEST_F(VerifyImage, EachDatabaseFormGivesTheSameVerdict) {
  std::string first;
  for (const char* form : {"db.esl", "db.efivarfs", "db.auth"}) {
    SCOPED_TRACE(form);
    const Result r = verify_image("--json --db " + f(form) + " " + f("signed.efi"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Value v = verdicts(r);
    ASSERT_EQ(v.items().size(), 1u);
    EXPECT_EQ(v.items()[0].find("status")->text(), "EFI_SUCCESS");
    EXPECT_NE(v.items()[0].find("authorizing_db_entry")->type(), dxe_host::json::Type::kNull);
    if (first.empty()) first = r.out;
    EXPECT_EQ(r.out, first);
  }
}

TEST_F(VerifyImage, ARefusalCarriesItsRecordAndTheDigestsMatchEfitools) {
  const Result r = verify_image("--json --db " + f("db.esl") + " " + f("image.efi"));
  ASSERT_EQ(r.exit_code, 1) << r.err;
  const Value all = verdicts(r);
  const Value& v = all.items().at(0);
  EXPECT_EQ(v.find("status")->text(), "EFI_ACCESS_DENIED");
  const Value& records = *v.find("records");
  ASSERT_EQ(records.items().size(), 1u);
  const Value& record = records.items()[0];
  EXPECT_EQ(record.find("action")->as_u64(), 0u);
  EXPECT_EQ(record.find("signature_type")->text(), "093E0FAE-A6C4-4F50-9F1B-D41E2B89C19A");  // SHA-512
  EXPECT_EQ(record.find("signature_data")->text(), v.find("digests")->find("sha512")->text());
  EXPECT_NE(record.find("name")->text().find("\\EFI\\BOOT\\image.efi"), std::string::npos);
  // No database lists a digest, so the driver computed the SHA-512 one alone, for
  // the record; audit mode computes every digest.
  EXPECT_EQ(v.find("digests")->find("sha256"), nullptr);
  const Result audit = verify_image("--json --audit-mode 1 --db " + f("db.esl") + " " + f("image.efi"));
  ASSERT_EQ(audit.exit_code, 0) << audit.err;
  const Value audited = verdicts(audit);
  // hash-to-efi-sig-list's SHA-256 is the last 32 bytes of its one-entry list.
  std::ifstream in(f("image-hash.esl"), std::ios::binary);
  const std::string list((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(list.size(), 76u);
  EXPECT_EQ(audited.items().at(0).find("digests")->find("sha256")->text(), sim::hex(list.data() + 44, 32));
  EXPECT_EQ(audited.items().at(0).find("digests")->find("sha512")->text(), v.find("digests")->find("sha512")->text());
}

TEST_F(VerifyImage, ExitCodeSaysWhetherEveryImageWasAllowed) {
  EXPECT_EQ(verify_image("--db " + f("db.esl") + " " + f("signed.efi")).exit_code, 0);
  EXPECT_EQ(verify_image("--db " + f("db.esl") + " " + f("signed.efi") + " " + f("image.efi")).exit_code, 1);
  EXPECT_EQ(verify_image("--db " + f("db.esl") + " --secure-boot 0 " + f("image.efi")).exit_code, 0);
}

// The firmware's verdict does not depend on the host's OpenSSL configuration: a
// configuration that loads only the null provider (no digest, no signature
// algorithm) leaves every verdict and report as it is without one.
TEST_F(VerifyImage, TheHostsOpenSslConfigurationChangesNoVerdict) {
  const std::string config = f("null-provider.cnf");
  std::ofstream(config) << "openssl_conf = openssl_init\n[openssl_init]\nproviders = provider_sect\n"
                           "[provider_sect]\nnull = null_sect\n[null_sect]\nactivate = 1\n";
  for (const char* mode : {"", " --native"}) {
    SCOPED_TRACE(mode[0] == 0 ? "loaded" : "native");
    const std::string arguments =
        std::string("--json") + mode + " --db " + f("db.esl") + " " + f("signed.efi") + " " + f("image.efi");
    const Result plain = verify_image(arguments);
    const Result configured =
        verify_image_material::run("OPENSSL_CONF=" + config + " " + DXE_HOST_PATH + " verify-image " + arguments);
    ASSERT_EQ(plain.exit_code, 1) << plain.err;
    EXPECT_EQ(verdicts(plain).items().at(0).find("status")->text(), "EFI_SUCCESS");
    EXPECT_EQ(configured.exit_code, plain.exit_code) << configured.err;
    EXPECT_EQ(configured.out, plain.out);
  }
}

// An empty image file is an image of 0 bytes, refused at its headers: it is not
// a request without an image, which the firmware lets through unverified.
TEST_F(VerifyImage, AnEmptyImageIsRefusedAtItsHeaders) {
  const Result r = verify_image("--json --db " + f("db.esl") + " " + f("empty.esl"));
  ASSERT_EQ(r.exit_code, 1) << r.out << r.err;
  const Value all = verdicts(r);
  const Value& v = all.items().at(0);
  EXPECT_EQ(v.find("status")->text(), "EFI_ACCESS_DENIED");
  const Value& records = *v.find("records");
  ASSERT_EQ(records.items().size(), 1u) << r.out;
  EXPECT_EQ(records.items()[0].find("action")->as_u64(), 0u);
  EXPECT_EQ(records.items()[0].find("signature_type")->type(), dxe_host::json::Type::kNull);
}

// The same two rules in a boot scenario's Secure Boot section and steps: empty
// "dbx" data revokes nothing, and an empty image is refused at its headers.
TEST_F(VerifyImage, ABootScenarioTakesEmptyDataTheSameWay) {
  const std::string scenario = f("empty-data.json");
  std::ofstream(scenario) << R"({"platform": {"secure_boot": {"db": {"file": ")" << f("db.esl")
                          << R"("}, "dbx": "", "secure_boot": 1}}, "steps": [
      {"do": "start", "driver": "image-security-driver", "expect": "EFI_SUCCESS"},
      {"do": "install_protocol", "guid": "VERIFICATION_TRIGGER_PROTOCOL"},
      {"do": "signal", "event": "end_of_dxe"},
      {"do": "secure_boot.authenticate", "image": {"file": ")"
                          << f("signed.efi") << R"("}, "expect": "EFI_SUCCESS"},
      {"do": "secure_boot.authenticate", "image": "", "expect": "EFI_ACCESS_DENIED"}]})";
  for (const char* mode : {"", " --native"}) {
    SCOPED_TRACE(mode);
    std::string out, err;
    EXPECT_EQ(test_child::command(std::string(DXE_HOST_PATH) + " boot " + scenario + mode, &out, &err), 0)
        << out << err;
    EXPECT_NE(out.find("record: action 0 (EFI_IMAGE_EXECUTION_AUTH_UNTESTED)"), std::string::npos) << out;
  }
}

// The text form, for people: each finding on its own labelled line, and a
// refusal that added no entry (the table already held an identical one) says so
// instead of looking unrecorded.
TEST_F(VerifyImage, TheTextFormLabelsEveryFinding) {
  const Result r = verify_image("--db " + f("db.esl") + " " + f("image.efi") + " " + f("image.efi"));
  ASSERT_EQ(r.exit_code, 1) << r.err;
  const size_t second = r.out.find(f("image.efi") + ": EFI_ACCESS_DENIED", 1);
  ASSERT_NE(second, std::string::npos) << r.out;
  const std::string first_part = r.out.substr(0, second), second_part = r.out.substr(second);
  EXPECT_EQ(first_part.find(f("image.efi") + ": EFI_ACCESS_DENIED\n"), 0u) << r.out;
  EXPECT_NE(first_part.find("  record: action 0 (EFI_IMAGE_EXECUTION_AUTH_UNTESTED)\n"), std::string::npos) << r.out;
  // The one digest computed: no database lists a digest, the record carries SHA-512.
  EXPECT_NE(first_part.find("  digest sha512: "), std::string::npos) << r.out;
  EXPECT_EQ(first_part.find("no new record"), std::string::npos) << r.out;
  EXPECT_EQ(second_part.find("record: action"), std::string::npos) << r.out;
  EXPECT_NE(second_part.find("  no new record: the table already holds an identical entry\n"), std::string::npos)
      << r.out;
}

// An image allowed without any check says so, so that it does not read as verified.
TEST_F(VerifyImage, TheTextFormTellsAnUncheckedImageFromAVerifiedOne) {
  struct Case {
    std::string arguments;
    bool unchecked;
  };
  const Case cases[] = {
      {"--origin fv " + f("image.efi"), true},
      {"--secure-boot 0 " + f("image.efi"), true},
      {"--db " + f("db.esl") + " " + f("signed.efi"), false},
      {"--secure-boot 0 --audit-mode 1 " + f("image.efi"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result r = verify_image(c.arguments);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("  not verified: ") != std::string::npos, c.unchecked) << r.out;
  }
}

// A database file without lists (empty, or an efivarfs file of attributes only)
// is a database that lists nothing: an empty "dbx" revokes nothing, an empty
// "db" accepts nothing.
TEST_F(VerifyImage, ADatabaseFileWithoutListsListsNothing) {
  struct Case {
    std::string arguments;
    int exit_code;
  };
  const Case cases[] = {
      {"--db " + f("db.esl") + " --dbx " + f("empty.esl") + " " + f("signed.efi"), 0},
      {"--db " + f("db.esl") + " --dbx " + f("empty.efivarfs") + " " + f("signed.efi"), 0},
      {"--db " + f("db.esl") + " --dbx " + f("empty.esl") + " " + f("revoked.efi"), 0},
      {"--db " + f("empty.esl") + " " + f("signed.efi"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result r = verify_image(c.arguments);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
  }
}

// A database file that is none of the three forms stops the command before any
// image is judged; so does an image that cannot be read, is over the size limit
// or is no regular file.
TEST_F(VerifyImage, BadInputIsRefusedWithAReasonBeforeAnyImageIsJudged) {
  struct Case {
    std::string arguments;
    std::string says;
  };
  const Case cases[] = {
      {"--db " + f("junk.bin") + " " + f("signed.efi"), "not signature lists"},
      {"--dbx " + f("truncated.esl") + " " + f("signed.efi"), "not an efivarfs file"},
      {"--dbt " + f("short.efivarfs") + " " + f("signed.efi"), "not an authenticated variable update"},
      {"--db " + f("missing.esl") + " " + f("signed.efi"), "cannot be read"},
      {"--db " + f("db.esl") + " " + f("signed.efi") + " " + f("missing.efi"), "missing.efi: cannot be read"},
      {"--db " + material().dir + " " + f("signed.efi"), "cannot be read"},
      {"--db " + f("db.esl") + " " + material().dir + "/missing-folder/", "missing-folder/: cannot be read"},
      // Its size says it is too large before a byte of it is read.
      {"--db " + f("db.esl") + " " + f("huge.efi"),
       "huge.efi: cannot be read: 300000000 bytes, over the limit of 268435456 bytes"},
      // Refused by its kind when opened, without waiting for a writer.
      {"--db " + f("db.esl") + " " + f("pipe.efi"), "pipe.efi: cannot be read: a FIFO, not a regular file"},
      {"--audit-mode 256 " + f("signed.efi"), "--audit-mode"},
      {"--origin disk " + f("signed.efi"), "--origin"},
      {"", "no IMAGE"},
  };
  for (const Case& c : cases) verify_image_material::expect_refused_before_judging(c.arguments, c.says);
}

// A folder that holds no image is a wrong path, not a dry run that passed: the
// command stops with the folder's name and what it skipped, also when another
// argument holds images.
TEST_F(VerifyImage, AFolderWithoutAnyImageIsRefused) {
  char pattern[] = "/tmp/dxe-no-images-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  ASSERT_EQ(std::system(("mkdir -p '" + root + "/empty' '" + root + "/text/EFI'").c_str()), 0);
  std::ofstream(root + "/text/EFI/notes.txt") << "no image here";
  const struct {
    std::string arguments;
    std::string says;
  } cases[] = {
      {root + "/empty", root + "/empty: no image below this folder (no file in it)"},
      {root + "/text", root + "/text: no image below this folder (1 file skipped: no \"MZ\", or a symlink)"},
      {f("signed.efi") + " " + root + "/text", root + "/text: no image below this folder"},
  };
  for (const auto& c : cases) verify_image_material::expect_refused_before_judging(c.arguments, c.says);
  std::system(("rm -rf '" + root + "'").c_str());
}

// Names of images are printed escaped: a newline or ESC in a file name cannot
// forge a report line or drive the terminal, and a name that is not UTF-8 is
// reported in text and --json alike (in JSON readable, with its bytes beside).
TEST_F(VerifyImage, EveryNameIsPrintedEscaped) {
  struct Name {
    const char* what;
    std::string file;   // the name on disk
    std::string text;   // as the text report prints it
    std::string json;   // the "image" member's text, after the folder
    std::string bytes;  // "image_bytes" (hex of the whole path), "" when absent
  };
  char pattern[] = "/tmp/dxe-names-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const auto hex_of = [&](const std::string& name) {
    const std::string path = dir + "/" + name;
    return sim::hex(reinterpret_cast<const uint8_t*>(path.data()), path.size());
  };
  const std::vector<Name> names = {
      {"forged line", "x\nsigned.efi: EFI_SUCCESS\n.efi", "x\\nsigned.efi: EFI_SUCCESS\\n.efi",
       "x\nsigned.efi: EFI_SUCCESS\n.efi", ""},
      {"terminal escape", "\x1b[2J\x1b]0;t\x07.efi", "\\x1b[2J\\x1b]0;t\\x07.efi", "\x1b[2J\x1b]0;t\x07.efi", ""},
      {"C1 control",
       "c1\xC2\x9B"
       "31m.efi",
       "c1\\u009b31m.efi",
       "c1\xC2\x9B"
       "31m.efi",
       ""},
      {"tab and DEL", "a\tb\x7F.efi", "a\\tb\\x7f.efi", "a\tb\x7F.efi", ""},
      {"not UTF-8", "bad\xFF\xC0\xAF.efi", "bad\\xff\\xc0\\xaf.efi", "bad\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.efi",
       hex_of("bad\xFF\xC0\xAF.efi")},
      {"plain UTF-8", "caf\xC3\xA9.efi", "caf\xC3\xA9.efi", "caf\xC3\xA9.efi", ""},
  };
  std::string arguments;
  for (const Name& n : names) {
    const std::string path = dir + "/" + n.file;
    ASSERT_EQ(std::system(("cp '" + f("image.efi") + "' '" + path + "'").c_str()), 0) << n.what;
    arguments += " '" + path + "'";
  }
  const Result text = verify_image("--db " + f("db.esl") + arguments);
  EXPECT_EQ(text.exit_code, 1) << text.err;
  for (const unsigned char c : text.out)
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F)) << "a raw control byte " << static_cast<int>(c);
  EXPECT_TRUE(dxe_host::is_utf8(text.out));
  EXPECT_EQ(text.out.find("\nsigned.efi: EFI_SUCCESS"), std::string::npos) << text.out;
  for (const Name& n : names) {
    SCOPED_TRACE(n.what);
    EXPECT_NE(text.out.find(dir + "/" + n.text + ": EFI_ACCESS_DENIED\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\n" + dir + "/" + n.text + "  "), std::string::npos) << "in the table: " << text.out;
  }
  const Result json = verify_image("--json --db " + f("db.esl") + arguments);
  EXPECT_EQ(json.exit_code, 1) << json.err;
  const Value all = verdicts(json);
  ASSERT_EQ(all.items().size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i].what);
    const Value& v = all.items()[i];
    EXPECT_EQ(v.find("image")->text(), dir + "/" + names[i].json);
    EXPECT_EQ(v.find("status")->text(), "EFI_ACCESS_DENIED");
    if (names[i].bytes.empty()) {
      EXPECT_EQ(v.find("image_bytes"), nullptr);
    } else {
      ASSERT_NE(v.find("image_bytes"), nullptr);
      EXPECT_EQ(v.find("image_bytes")->text(), names[i].bytes);
    }
  }
  // The same names as newly refused by an update whose file name is not UTF-8.
  const std::string update = dir + "/update\xFE.esl";
  ASSERT_EQ(std::system(("cp '" + f("image-hash.esl") + "' '" + update + "'").c_str()), 0);
  const Result updated =
      verify_image("--json --db " + f("image-hash.esl") + " --apply-update 'dbx=" + update + "'" + arguments);
  EXPECT_EQ(updated.exit_code, 1) << updated.err;
  const Value report = dxe_host::json::parse(updated.out, "verify-image output");
  EXPECT_EQ(report.find("summary")->find("newly_refused")->items().size(), names.size());
  EXPECT_EQ(report.find("updates")->items().at(0).find("file")->text(), dir + "/update\xEF\xBF\xBD.esl");
  const Result updated_text =
      verify_image("--db " + f("image-hash.esl") + " --apply-update 'dbx=" + update + "'" + arguments);
  EXPECT_NE(updated_text.out.find("update dbx += " + dir + "/update\\xfe.esl"), std::string::npos) << updated_text.out;
  EXPECT_NE(updated_text.out.find("\n  " + dir + "/x\\nsigned.efi"), std::string::npos) << updated_text.out;
  std::system(("rm -rf '" + dir + "'").c_str());
}

struct Case {
  const char* name;
  std::string arguments;
  std::vector<const char*> statuses;
};

class SameNativelyAndLoaded : public VerifyImage, public ::testing::WithParamInterface<Case> {};

TEST_P(SameNativelyAndLoaded, Verdicts) {
  const Case& c = GetParam();
  std::string arguments = c.arguments;
  for (const char* name : {"db.esl", "dbx.esl", "signed.efi", "revoked.efi", "image.efi"}) {
    for (size_t at = arguments.find(std::string("@") + name); at != std::string::npos;
         at = arguments.find(std::string("@") + name))
      arguments.replace(at, 1 + std::string(name).size(), f(name));
  }
  const Result loaded = verify_image("--json " + arguments);
  const Result native = verify_image("--json --native " + arguments);
  ASSERT_NE(loaded.exit_code, 2) << loaded.err;
  EXPECT_EQ(loaded.exit_code, native.exit_code);
  EXPECT_EQ(loaded.out, native.out);
  const Value v = verdicts(loaded);
  ASSERT_EQ(v.items().size(), c.statuses.size());
  for (size_t i = 0; i < c.statuses.size(); ++i) EXPECT_EQ(v.items()[i].find("status")->text(), c.statuses[i]) << i;
}

const char* const kAllowed = "EFI_SUCCESS";
const char* const kDenied = "EFI_ACCESS_DENIED";

INSTANTIATE_TEST_SUITE_P(
    Cases, SameNativelyAndLoaded,
    ::testing::Values(Case{"enforced",
                           "--db @db.esl --dbx @dbx.esl @signed.efi @revoked.efi @image.efi",
                           {kAllowed, kDenied, kDenied}},
                      Case{"audit_mode",
                           "--audit-mode 1 --db @db.esl --dbx @dbx.esl @signed.efi @revoked.efi @image.efi",
                           {kAllowed, kAllowed, kAllowed}},
                      Case{"audit_flag_2",
                           "--audit-mode 2 --db @db.esl --dbx @dbx.esl @signed.efi @revoked.efi @image.efi",
                           {kAllowed, kDenied, kDenied}},
                      Case{"secure_boot_off", "--secure-boot 0 --db @db.esl @image.efi", {kAllowed}},
                      Case{"firmware_volume", "--origin fv --db @db.esl @image.efi", {kAllowed}},
                      Case{
                          "option_rom", "--origin option-rom --db @db.esl @signed.efi @image.efi", {kAllowed, kDenied}},
                      Case{"removable", "--origin removable --db @db.esl @signed.efi @image.efi", {kAllowed, kDenied}},
                      Case{"unknown", "--origin unknown --db @db.esl @signed.efi @image.efi", {kAllowed, kDenied}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
