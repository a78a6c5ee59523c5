// verify-image's verdict and reason words on images of the shapes Debian ships:
// shim's certificate table of two signatures, each carrying a chain of two
// certificates whose top is issued by a CA that is not embedded; a db whose
// first list is of a digest type the signature does not use; and an image
// authorized by its digest alone. Signed by osslsigncode at test time; the
// second signature is a second certificate table entry, as shim has it (not a
// nested signature).
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "tests/binary/verify_image_material.h"
#include "tools/dxe-host/core/json.h"

namespace {

using dxe_host::json::Value;

// Two chains: first-int (issued by ca) -> first-signer, second-int (issued by
// other-ca) -> second-signer. two.efi holds both signatures, in that order.
constexpr const char* kMakeMaterial = R"(
CODE='basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning'
issue() {  # name subject issuer serial extensions
  openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2" 2>/dev/null
  printf '%s\n' "$5" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$3.crt" -CAkey "$3.key" -set_serial "$4" -days 3650 -extfile "$1.ext" \
    -out "$1.crt" 2>/dev/null
}
issue first-int "/CN=First Intermediate" ca 20 'basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign'
issue second-int "/CN=Second Intermediate" other-ca 21 'basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign'
issue first-signer "/CN=First Chained Signer" first-int 22 "$CODE"
issue second-signer "/CN=Second Chained Signer" second-int 23 "$CODE"
cat first-signer.crt first-int.crt > first-chain.crt
cat second-signer.crt second-int.crt > second-chain.crt
osslsigncode sign -certs first-chain.crt -key first-signer.key -h sha256 -in image.efi -out one.efi >/dev/null
osslsigncode sign -certs second-chain.crt -key second-signer.key -h sha256 -in image.efi -out other.efi >/dev/null
# two.efi: one.efi with other.efi's certificate table entry appended to its own.
python3 - one.efi other.efi two.efi <<'PY'
import struct, sys
def table(d):
    pe = struct.unpack_from('<I', d, 60)[0]
    at = pe + 24 + (144 if struct.unpack_from('<H', d, pe + 24)[0] == 0x20B else 128)
    return at, struct.unpack_from('<II', d, at)
one, other = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
at, (offset, size) = table(one)
_, (o2, s2) = table(other)
assert offset + size == len(one)
two = bytearray(one + other[o2:o2 + s2])
struct.pack_into('<I', two, at + 4, size + s2)
open(sys.argv[3], 'wb').write(two)
PY
for c in ca first-int first-signer second-int second-signer signer; do
  cert-to-efi-sig-list -g 11111111-2222-3333-4444-555555555555 $c.crt $c.esl
done
hash-to-efi-sig-list two.efi two-hash.esl >/dev/null
# The image's own SHA-256 entry under EFI_CERT_SHA1_GUID: a list of a type the
# signature's digest is not, ahead of the CA.
python3 - two-hash.esl sha1-typed.esl <<'PY'
import sys, uuid
d = bytearray(open(sys.argv[1], 'rb').read())
d[0:16] = uuid.UUID('826CA512-CF10-4AC9-B187-BE01496631BD').bytes_le
open(sys.argv[2], 'wb').write(d)
PY
cat sha1-typed.esl first-int.esl > sha1-then-int.esl
cat sha1-typed.esl two-hash.esl > sha1-then-hash.esl
)";

const verify_image_material::Material& material() {
  static const verify_image_material::Material m = verify_image_material::make("verify-shapes-material", kMakeMaterial);
  return m;
}

struct ShapeCase {
  const char* name;
  const char* databases;  // --db/--dbx with material file names
  const char* reason;
  int action;      // of the refusal record; -1: allowed
  bool published;  // an authorizing db entry in the report
};

const ShapeCase kCases[] = {
    {"db absent", "", "no db entry authorizes it", 3, false},
    {"db = the first chain's intermediate", "--db first-int.esl", "a db signer authorizes it", -1, true},
    {"db = the second chain's intermediate", "--db second-int.esl", "a db signer authorizes it", -1, true},
    {"db = the second signer", "--db second-signer.esl", "a db signer authorizes it", -1, true},
    {"db = the root above the first intermediate", "--db ca.esl", "a db signer authorizes it", -1, true},
    {"db = a signer of neither chain", "--db signer.esl", "no db entry authorizes it", 3, false},
    {"db = a SHA-1-typed list, then the intermediate", "--db sha1-then-int.esl", "no db entry authorizes it", 3, false},
    {"db = a SHA-1-typed list, then the digest", "--db sha1-then-hash.esl", "digest in db", -1, false},
    {"db = first intermediate, dbx = second signer", "--db first-int.esl --dbx second-signer.esl",
     "signer revoked in dbx", 1, false},
    {"db = second intermediate, dbx = first signer", "--db second-int.esl --dbx first-signer.esl",
     "signer revoked in dbx", 1, false},
    {"db = first intermediate, dbx = digest", "--db first-int.esl --dbx two-hash.esl", "digest in dbx", 1, false},
};

class Shapes : public ::testing::TestWithParam<ShapeCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(material().error.empty()) << material().error; }
};

// Each word of the databases that names a material file, as its path.
std::string with_paths(const std::string& databases) {
  std::string out, word;
  for (size_t i = 0; i <= databases.size(); ++i) {
    if (i < databases.size() && databases[i] != ' ') {
      word += databases[i];
      continue;
    }
    if (!word.empty()) out += " " + (word[0] == '-' ? word : material().file(word));
    word.clear();
  }
  return out;
}

TEST_P(Shapes, ReasonFollowsTheRecord) {
  const ShapeCase& c = GetParam();
  const std::string arguments = "--json -j 1" + with_paths(c.databases) + " " + material().file("two.efi");
  std::string first;
  for (const char* mode : {"", " --native"}) {
    SCOPED_TRACE(mode);
    const verify_image_material::Result r = verify_image_material::verify_image(arguments + mode);
    ASSERT_EQ(r.exit_code, c.action < 0 ? 0 : 1) << r.out << r.err;
    if (first.empty()) first = r.out;
    EXPECT_EQ(r.out, first) << "the loaded image and --native differ";
    const Value report = dxe_host::json::parse(r.out, "verify-image output");
    const Value& verdict = report.find("images")->items().at(0);
    EXPECT_EQ(verdict.find("reason")->text(), c.reason) << r.out;
    EXPECT_EQ(!verdict.find("authorizing_db_entry")->is(dxe_host::json::Type::kNull), c.published) << r.out;
    const auto& records = verdict.find("records")->items();
    if (c.action < 0) {
      EXPECT_TRUE(records.empty()) << r.out;
      continue;
    }
    ASSERT_EQ(records.size(), 1u) << r.out;
    EXPECT_EQ(records[0].find("action")->as_u64(), std::optional<uint64_t>(c.action)) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Shapes, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  for (const char ch : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

// What sbverify, an outside reader of the certificate table, sees in the
// two-signature image: both signatures, in order, with their chains.
TEST_F(Shapes, SbverifyListsBothSignatures) {
  const verify_image_material::Result r = verify_image_material::run("sbverify --list " + material().file("two.efi"));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const size_t first = r.out.find("First Chained Signer"), second = r.out.find("Second Chained Signer");
  ASSERT_NE(first, std::string::npos) << r.out;
  ASSERT_NE(second, std::string::npos) << r.out;
  EXPECT_LT(first, second) << r.out;
  EXPECT_NE(r.out.find("signature 2"), std::string::npos) << r.out;
}

}  // namespace
