// dxe-host verify-image for a whole machine, on real material: images signed by
// sbsign and osslsigncode with a test CA in an ESP tree (nested folders, a text
// file, a symlink), a db made by cert-to-efi-sig-list, a dbx update made by
// sign-efi-sig-list -a holding a certificate-digest revocation and an image
// hash, and efivarfs folders written by `dxe-host boot --dump-variables`.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/binary/verify_image_material.h"
#include "tools/dxe-host/core/json.h"

namespace {

using dxe_host::json::Value;

// What these tests add to the verification tests' PKI and image. other.efi is a
// second image with a digest of its own (data after its sections).
constexpr const char* kMakeMaterial = R"(
sbsign --key signer.key --cert signer.crt --output boot.efi image.efi 2>/dev/null
osslsigncode sign -certs signer2.crt -key signer2.key -h sha256 -in image.efi -out vendor.efi >/dev/null
{ cat image.efi; head -c 4096 /dev/zero | tr '\0' 'T'; } > other.efi
sbsign --key signer.key --cert signer.crt --output tool.efi other.efi 2>/dev/null
cert-to-efi-sig-list -g 11111111-2222-3333-4444-555555555555 ca.crt db.esl
cert-to-efi-sig-list -g 11111111-2222-3333-4444-555555555555 signer2.crt dbx-signer2.esl
hash-to-efi-sig-list tool.efi tool-hash.esl >/dev/null
hash-to-efi-sig-list image.efi image-hash.esl >/dev/null
# A certificate-digest revocation of the second signer (SHA-256 of its
# to-be-signed part, revoked at 2020-01-01 00:00:00).
python3 - signer2.der revoke-signer2.esl <<'PY'
import hashlib, struct, sys, uuid
der = open(sys.argv[1], 'rb').read()
def header(at):
    n = der[at + 1]
    if n < 0x80:
        return 2, n
    k = n & 0x7F
    return 2 + k, int.from_bytes(der[at + 2:at + 2 + k], 'big')
outer, _ = header(0)
inner, length = header(outer)
tbs = der[outer:outer + inner + length]
owner = uuid.UUID('11111111-2222-3333-4444-555555555555').bytes_le
entry = owner + hashlib.sha256(tbs).digest() + struct.pack('<HBBBBBBIhBB', 2020, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0)
kind = uuid.UUID('3BD2A492-96C0-4079-B420-FCF98EF103ED').bytes_le
open(sys.argv[2], 'wb').write(kind + struct.pack('<III', 28 + len(entry), 0, len(entry)) + entry)
PY
cat revoke-signer2.esl tool-hash.esl > dbx-update.esl
sign-efi-sig-list -a -k ca.key -c ca.crt dbx dbx-update.esl dbx-update.auth >/dev/null
sign-efi-sig-list -a -k ca.key -c ca.crt KEK db.esl kek-update.auth >/dev/null
printf 'not a signature database at all' > junk.bin
head -c 30 db.esl > truncated.esl
mkdir -p esp/EFI/BOOT esp/EFI/vendor/tools esp/EFI/empty
cp boot.efi esp/EFI/BOOT/BOOTX64.EFI
cp vendor.efi esp/EFI/vendor/grubx64.efi
cp image.efi esp/EFI/vendor/mm.efi
cp tool.efi esp/EFI/vendor/tools/tool.efi
echo 'boot notes' > esp/EFI/vendor/notes.txt
ln -s BOOTX64.EFI esp/EFI/BOOT/fallback.efi
ln -s ../.. esp/EFI/vendor/tools/loop
chmod -R a+rX .
)";

using verify_image_material::Material;
using verify_image_material::Result;
using verify_image_material::run;
using verify_image_material::verify_image;

const Material& material() {
  static const Material m = verify_image_material::make("verify-machine-material", kMakeMaterial);
  return m;
}

// A fresh folder for one test's own files.
std::string scratch_folder() {
  char path[] = "/tmp/dxe-verify-machine-XXXXXX";
  if (mkdtemp(path) == nullptr) return "";
  return path;
}

void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string read_file(const std::string& path) { return fixture_cache::read_text(path); }

// An efivarfs file: 4 attribute bytes, then the data.
void write_variable(const std::string& folder, const std::string& file, uint32_t attributes, const std::string& data) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(attributes >> (8 * i));
  write_file(folder + "/" + file, bytes + data);
}

constexpr const char* kSecureBoot = "SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";
constexpr const char* kAuditMode = "AuditMode-8be4df61-93ca-11d2-aa0d-00e098032b8c";
constexpr const char* kDb = "db-d719b2cb-3d3a-4596-a3bc-dad00e67656f";
constexpr const char* kDbx = "dbx-d719b2cb-3d3a-4596-a3bc-dad00e67656f";

// The cells after the path in the table row of `path`, one space apart.
std::string table_row(const std::string& out, const std::string& path) {
  const size_t at = out.find("\n" + path + "  ");
  if (at == std::string::npos) return "";
  const size_t end = out.find('\n', at + 1);
  std::string cells, line = out.substr(at + 1 + path.size(), end - at - 1 - path.size());
  for (size_t i = 0; i < line.size(); ++i)
    if (line[i] != ' ' || (!cells.empty() && cells.back() != ' ')) cells.push_back(line[i]);
  while (!cells.empty() && cells.back() == ' ') cells.pop_back();
  return cells;
}

class VerifyMachine : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(material().error.empty()) << material().error; }
  static std::string f(const std::string& name) { return material().dir + "/" + name; }
  // The "images" of the JSON report, in order.
  static Value verdicts(const Result& r) {
    const Value report = dxe_host::json::parse(r.out, "verify-image output");
    const Value* images = report.find("images");
    return images != nullptr ? *images : Value();
  }
};

// The ESP tree: regular files beginning with "MZ", sorted by path, each on the
// disk at its path below the folder; the text file and the symlinks skipped.
TEST_F(VerifyMachine, AFolderIsEveryImageBelowIt) {
  const Result r = verify_image("--json --db " + f("db.esl") + " " + f("esp"));
  ASSERT_EQ(r.exit_code, 1) << r.err;
  const Value v = verdicts(r);
  const char* const expected[] = {"esp/EFI/BOOT/BOOTX64.EFI", "esp/EFI/vendor/grubx64.efi", "esp/EFI/vendor/mm.efi",
                                  "esp/EFI/vendor/tools/tool.efi"};
  ASSERT_EQ(v.items().size(), std::size(expected)) << r.out;
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(v.items()[i].find("image")->text(), f(expected[i]));
  const Value& refused = v.items()[2];
  EXPECT_EQ(refused.find("reason")->text(), "unsigned");
  ASSERT_EQ(refused.find("records")->items().size(), 1u);
  const std::string name = refused.find("records")->items()[0].find("name")->text();
  EXPECT_NE(name.find("/\\EFI\\vendor\\mm.efi"), std::string::npos) << name;

  const Result text = verify_image("--db " + f("db.esl") + " " + f("esp"));
  EXPECT_NE(text.out.find("4 images: 3 allowed, 1 refused; 3 other file(s) below the folders skipped"),
            std::string::npos)
      << text.out;
}

// sbverify, which checks one certificate and nothing else, agrees with every
// verdict before a dbx exists.
TEST_F(VerifyMachine, VerdictsWithoutDbxAgreeWithSbverify) {
  const Result r = verify_image("--json --db " + f("db.esl") + " " + f("esp"));
  const Value v = verdicts(r);
  ASSERT_EQ(v.items().size(), 4u) << r.out << r.err;
  for (const Value& image : v.items()) {
    const std::string path = image.find("image")->text();
    SCOPED_TRACE(path);
    std::string out;
    const int sbverify = test_child::command("sbverify --cert " + f("ca.crt") + " '" + path + "'", &out);
    EXPECT_EQ(sbverify == 0, image.find("allowed")->as_bool()) << out;
  }
}

// The dbx update revokes the second signer by its certificate digest and the
// tool by its image hash: both are newly refused, for their own reasons.
TEST_F(VerifyMachine, AnUpdateIsJudgedBeforeItIsApplied) {
  struct Case {
    std::string update;
    std::string says;
  };
  const Case cases[] = {
      {"dbx=" + f("dbx-update.auth"), "an authenticated variable update, whose signature is not checked"},
      {"dbx=" + f("dbx-update.esl"), "(signature lists): 2 entries appended in 2 list(s), 0 already present"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.update);
    const Result r = verify_image("--json --db " + f("db.esl") + " --apply-update " + c.update + " " + f("esp"));
    ASSERT_EQ(r.exit_code, 1) << r.err;
    struct Expected {
      const char* before;
      const char* after;
      const char* reason;
    };
    const Expected expected[] = {{"allowed", "allowed", "a db signer authorizes it"},
                                 {"allowed", "refused", "signer revoked in dbx"},
                                 {"refused", "refused", "unsigned"},
                                 {"allowed", "refused", "digest in dbx"}};
    const Value v = verdicts(r);
    ASSERT_EQ(v.items().size(), 4u) << r.out;
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(v.items()[i].find("verdict_before")->text(), expected[i].before);
      EXPECT_EQ(v.items()[i].find("verdict_after")->text(), expected[i].after);
      EXPECT_EQ(v.items()[i].find("reason")->text(), expected[i].reason);
      EXPECT_EQ(v.items()[i].find("allowed")->as_bool(), std::string(expected[i].after) == "allowed");
    }
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // The summary counts both sides and names the newly refused; the update says what it appended.
    const Value report = dxe_host::json::parse(r.out, "verify-image output");
    const Value& counts = *report.find("summary");
    EXPECT_EQ(counts.find("images")->as_u64(), std::optional<uint64_t>(4));
    EXPECT_EQ(counts.find("allowed_before")->as_u64(), std::optional<uint64_t>(3));
    EXPECT_EQ(counts.find("refused_after")->as_u64(), std::optional<uint64_t>(3));
    EXPECT_TRUE(counts.find("updating")->as_bool());
    ASSERT_EQ(counts.find("newly_refused")->items().size(), 2u);
    EXPECT_EQ(counts.find("newly_refused")->items()[0].text(), v.items()[1].find("image")->text());
    EXPECT_EQ(counts.find("skipped")->as_u64(), std::optional<uint64_t>(3));
    ASSERT_EQ(report.find("updates")->items().size(), 1u);
    const Value& update = report.find("updates")->items()[0];
    EXPECT_EQ(update.find("variable")->text(), "dbx");
    EXPECT_EQ(update.find("entries_appended")->as_u64(), std::optional<uint64_t>(2));

    const Result text = verify_image("--db " + f("db.esl") + " --apply-update " + c.update + " " + f("esp"));
    EXPECT_EQ(text.exit_code, 1);
    EXPECT_NE(text.out.find(c.says), std::string::npos) << text.out;
    const std::string summary = "the updates would newly refuse 2 of 4 images:\n  " + f("esp/EFI/vendor/grubx64.efi") +
                                "\n  " + f("esp/EFI/vendor/tools/tool.efi") + "\n";
    EXPECT_NE(text.out.find(summary), std::string::npos) << text.out;
    EXPECT_EQ(table_row(text.out, f("esp/EFI/vendor/grubx64.efi")), "allowed refused signer revoked in dbx")
        << text.out;
    EXPECT_EQ(table_row(text.out, f("esp/EFI/vendor/tools/tool.efi")), "allowed refused digest in dbx") << text.out;
  }
}

// What the variable already holds is not appended again: the same update twice,
// or on a dbx holding part of it, changes no verdict; an update that refuses
// nothing new exits 0, and one that adds to db lets more run.
TEST_F(VerifyMachine, UpdatesAppendAsFirmwareDoes) {
  struct Case {
    std::string arguments;
    int exit_code;
    std::string says;
  };
  const std::string update = " --apply-update dbx=" + f("dbx-update.auth");
  const Case cases[] = {
      {update + update, 1, "0 entries appended in 0 list(s), 2 already present"},
      {"--dbx " + f("tool-hash.esl") + update, 1, "1 entries appended in 1 list(s), 1 already present"},
      {"--dbx " + f("dbx-update.esl") + update, 0, "the updates would newly refuse 0 of 4 images\n"},
      {"--apply-update db=" + f("tool-hash.esl"), 0, "the updates would newly refuse 0 of 4 images\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result r = verify_image("--db " + f("db.esl") + " " + c.arguments + " " + f("esp"));
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
  // Appended to db, the hash of an image lets it run, signed or not.
  const Result db = verify_image("--json --db " + f("db.esl") + " --apply-update db=" + f("image-hash.esl") + " " +
                                 f("esp/EFI/vendor/tools/tool.efi") + " " + f("esp/EFI/vendor/mm.efi"));
  const Value v = verdicts(db);
  ASSERT_EQ(v.items().size(), 2u) << db.out << db.err;
  EXPECT_EQ(db.exit_code, 0);
  EXPECT_EQ(v.items()[0].find("verdict_after")->text(), "allowed");
  EXPECT_EQ(v.items()[1].find("verdict_before")->text(), "refused");
  EXPECT_EQ(v.items()[1].find("verdict_after")->text(), "allowed");
  EXPECT_EQ(v.items()[1].find("reason")->text(), "digest in db");
}

// The variables of a machine from an efivarfs folder written by
// `dxe-host boot --dump-variables`: the same verdicts as the same databases
// named one by one; variables the tool does not read are left alone.
TEST_F(VerifyMachine, AnEfivarsFolderStandsForTheMachine) {
  const std::string work = scratch_folder();
  ASSERT_FALSE(work.empty());
  write_file(work + "/machine.json", R"({"platform": {"variables": [
      {"name": "SecureBoot", "guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "attributes": 6, "data": "01"},
      {"name": "PK", "guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "attributes": 39, "data": "00"},
      {"name": "db", "guid": "D719B2CB-3D3A-4596-A3BC-DAD00E67656F", "attributes": 39, "data": {"file": ")" +
                                         f("db.esl") + R"("}}]}, "steps": []})");
  std::string out;
  ASSERT_EQ(
      test_child::command(
          std::string(DXE_HOST_PATH) + " boot " + work + "/machine.json --dump-variables " + work + "/dump", &out),
      0)
      << out;
  const std::string efivars = work + "/dump/000";
  ASSERT_NE(read_file(efivars + "/" + kDb), "");
  const std::string update = " --apply-update dbx=" + f("dbx-update.auth") + " " + f("esp");
  const Result from_folder = verify_image("--json --efivars " + efivars + update);
  const Result named = verify_image("--json --db " + f("db.esl") + update);
  EXPECT_EQ(from_folder.exit_code, 1) << from_folder.err;
  EXPECT_EQ(from_folder.out, named.out);
  EXPECT_EQ(from_folder.exit_code, named.exit_code);
  std::system(("rm -rf '" + work + "'").c_str());
}

// Each variable as the folder holds it, attributes included; a missing one is
// absent; the single options override one variable each.
TEST_F(VerifyMachine, EfivarsFilesAreHandedOverAsTheyAre) {
  const std::string db = read_file(f("db.esl"));
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::pair<uint32_t, std::string>>> files;
    std::string options;
    std::string image;
    int exit_code;
    std::string reason;
  };
  const Case cases[] = {
      {"secure_boot_off", {{kSecureBoot, {6, std::string(1, '\0')}}}, "", "image.efi", 0, "not verified"},
      {"secure_boot_off_but_non_volatile", {{kSecureBoot, {7, std::string(1, '\0')}}}, "", "image.efi", 1, "unsigned"},
      {"secure_boot_missing", {}, "", "image.efi", 1, "unsigned"},
      {"secure_boot_overridden",
       {{kSecureBoot, {6, std::string(1, '\0')}}},
       "--secure-boot 1",
       "image.efi",
       1,
       "unsigned"},
      {"audit_mode",
       {{kSecureBoot, {6, std::string(1, '\0')}}, {kAuditMode, {6, "\x01"}}},
       "",
       "image.efi",
       0,
       "audit mode lets it run (unsigned)"},
      {"db", {{kDb, {0x27, db}}}, "", "boot.efi", 0, "a db signer authorizes it"},
      {"db_overridden",
       {{kDb, {0x27, db}}},
       "--db " + f("dbx-signer2.esl"),
       "boot.efi",
       1,
       "no db entry authorizes it"},
      {"dbx",
       {{kDb, {0x27, db}}, {kDbx, {0x27, read_file(f("dbx-signer2.esl"))}}},
       "",
       "vendor.efi",
       1,
       "signer revoked in dbx"},
      {"unread_files_ignored",
       {{kDb, {0x27, db}}, {"KEK-8be4df61-93ca-11d2-aa0d-00e098032b8c", {0x27, "junk"}}, {"not-a-variable", {0, ""}}},
       "",
       "boot.efi",
       0,
       "a db signer authorizes it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string work = scratch_folder();
    ASSERT_FALSE(work.empty());
    for (const auto& [file, value] : c.files) write_variable(work, file, value.first, value.second);
    const Result r = verify_image("--json --efivars " + work + " " + c.options + " " + f(c.image));
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    if (r.exit_code != 2) {
      const Value v = verdicts(r);
      ASSERT_EQ(v.items().size(), 1u);
      EXPECT_EQ(v.items()[0].find("reason")->text().find(c.reason), 0u) << r.out;
    }
    std::system(("rm -rf '" + work + "'").c_str());
  }
}

// A database read from an efivarfs folder that is not well-formed signature
// lists goes to the driver as it is, with a warning naming the offset and the
// problem; the same bytes as a file named with --dbx are refused as a mistake.
TEST_F(VerifyMachine, AMalformedEfivarsDatabaseIsWarnedAboutAndHandedOver) {
  const std::string work = scratch_folder();
  ASSERT_FALSE(work.empty());
  write_variable(work, kDb, 0x27, read_file(f("db.esl")));
  write_variable(work, kDbx, 0x27, read_file(f("truncated.esl")));
  const Result r = verify_image("--efivars " + work + " " + f("boot.efi"));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;  // the driver's walk ends at a list that does not fit
  EXPECT_NE(r.err.find("warning: " + work + "/" + kDbx + ": not well-formed signature lists (at byte 0, "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("handed to the driver as it is"), std::string::npos) << r.err;
  const Result strict = verify_image("--db " + f("db.esl") + " --dbx " + f("truncated.esl") + " " + f("boot.efi"));
  EXPECT_EQ(strict.exit_code, 2);
  std::system(("rm -rf '" + work + "'").c_str());
}

// Bad input stops the command before any image is judged, naming the file and
// what is wrong.
TEST_F(VerifyMachine, BadInputIsRefusedBeforeAnyImageIsJudged) {
  const std::string work = scratch_folder();
  ASSERT_FALSE(work.empty());
  ::mkdir((work + "/short").c_str(), 0755);
  write_file(work + "/short/" + kSecureBoot, "\x06");
  // A FIFO blocks an ordinary open until a writer comes: refused, and nothing waits.
  ::mkdir((work + "/fifo").c_str(), 0755);
  ASSERT_EQ(::mkfifo((work + "/fifo/" + kDbx).c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((work + "/pipe").c_str(), 0600), 0);
  struct Case {
    std::string arguments;
    std::string says;
  };
  const Case cases[] = {
      {"--efivars " + work + "/missing " + f("esp"), work + "/missing: cannot be read"},
      {"--efivars " + f("db.esl") + " " + f("esp"), "db.esl: not a folder"},
      {"--efivars " + work + "/short " + f("esp"), kSecureBoot + std::string(": shorter than the 4 attribute bytes")},
      {"--apply-update KEK=" + f("kek-update.auth") + " " + f("esp"), "only db, dbx and dbt updates"},
      {"--apply-update " + f("dbx-update.auth") + " " + f("esp"), "give it as VAR=FILE"},
      {"--apply-update dbx=" + f("junk.bin") + " " + f("esp"),
       "junk.bin: neither signature lists (at byte 0, SignatureListSize 1635017060 runs past the data) nor an "
       "EFI_VARIABLE_AUTHENTICATION_2 update (shorter than"},
      {"--apply-update dbx=" + f("missing.auth") + " " + f("esp"), "missing.auth: cannot be read"},
      {"--apply-update dbx=" + f("dbx-update.auth") + " " + f("esp") + " " + f("missing.efi"),
       "missing.efi: cannot be read"},
      {"-j 0 " + f("esp"), "-j takes a number"},
      {"--efivars " + work + "/fifo " + f("esp"), kDbx + std::string(": cannot be read (a FIFO, not a regular file)")},
      {"--db " + work + "/pipe " + f("esp"), "pipe: cannot be read (a FIFO, not a regular file)"},
      {"--dbx /dev/zero " + f("esp"), "/dev/zero: cannot be read (a character device, not a regular file)"},
      {"--apply-update dbx=" + work + "/pipe " + f("esp"), "pipe: cannot be read (a FIFO, not a regular file)"},
  };
  for (const Case& c : cases) verify_image_material::expect_refused_before_judging(c.arguments, c.says);
  std::system(("rm -rf '" + work + "'").c_str());
}

// A folder that cannot be read, at the top or further down, as a user without
// the right to read it (root reads every folder: the command then runs as nobody).
TEST_F(VerifyMachine, AFolderThatCannotBeReadIsBadInput) {
  const std::string work = scratch_folder();
  ASSERT_FALSE(work.empty());
  ::chmod(work.c_str(), 0755);
  const std::string make = "cp -r '" + f("esp") + "' '" + work + "/esp' && mkdir '" + work + "/locked' && " +
                           "chmod -R a+rX '" + work + "' && mkdir '" + work + "/esp/EFI/locked' && " + "chmod 000 '" +
                           work + "/locked' '" + work + "/esp/EFI/locked'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const std::string as_user = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups -- " : "";
  // The build may lie below a folder that user cannot enter (a checkout in a
  // private temporary folder): then the tool cannot find its own folder, and the
  // case cannot be posed here.
  if (!as_user.empty() && run(as_user + "test -x " + DXE_HOST_PATH).exit_code != 0) {
    std::system(("chmod -R u+rwx '" + work + "'; rm -rf '" + work + "'").c_str());
    GTEST_SKIP() << "user 65534 cannot run " << DXE_HOST_PATH << " from where it was built";
  }
  const std::pair<std::string, std::string> cases[] = {
      {work + "/locked", work + "/locked: cannot be read"},
      {work + "/esp", work + "/esp/EFI/locked: cannot be read"},
  };
  for (const auto& [folder, says] : cases) {
    SCOPED_TRACE(folder);
    const Result r = run(as_user + DXE_HOST_PATH + " verify-image " + folder);
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_EQ(r.out.find("EFI_"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
  }
  std::system(("chmod -R u+rwx '" + work + "'; rm -rf '" + work + "'").c_str());
}

// Worker processes change neither the order nor the content of the report:
// images named twice (whose second refusal finds its record already in the
// table), audit records, a shared device path (option ROM) and updates included.
TEST_F(VerifyMachine, WorkersGiveTheReportOfOneProcess) {
  const std::string twice = f("image.efi") + " " + f("esp") + " " + f("image.efi") + " " + f("esp");
  const std::string cases[] = {
      "--db " + f("db.esl") + " --apply-update dbx=" + f("dbx-update.auth") + " " + twice,
      "--audit-mode 1 --db " + f("db.esl") + " --dbx " + f("dbx-update.esl") + " " + twice,
      "--origin option-rom --db " + f("db.esl") + " " + twice,
      "--native --db " + f("db.esl") + " --dbx " + f("dbx-signer2.esl") + " " + twice,
  };
  for (const std::string& arguments : cases) {
    SCOPED_TRACE(arguments);
    for (const char* form : {"", "--json "}) {
      const Result one = verify_image(form + std::string("-j 1 ") + arguments);
      ASSERT_NE(one.exit_code, 2) << one.err;
      for (const char* jobs : {"-j 3 ", "-j4 ", "-j 16 "}) {
        SCOPED_TRACE(jobs);
        const Result many = verify_image(form + std::string(jobs) + arguments);
        EXPECT_EQ(many.exit_code, one.exit_code);
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(many.err, one.err);  // no progress line when stderr is no terminal
      }
    }
  }
}

}  // namespace
