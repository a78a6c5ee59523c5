// The OpenSSL signature service of the simulated platform: what each operation
// means, over images signed by osslsigncode with the test PKI.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <functional>

#include "common/uefi/signature.h"
#include "tests/verify/support.h"

namespace {

using verify_test::Bench;
using verify_test::Bytes;
using verify_test::fixture;
using verify_test::read_file;

// Exercises the simulated platform's signature service on blocks taken from really signed images,
// and checks what a status or returned value means for each operation. `verify` makes one service
// call and returns the outcome as a `Call`; `listed` handles the operations that hand back a pool
// buffer. Block and digest are derived from the same signing options, which is what makes them
// belong together. A parsed block stays open in the service until the closing operation, and the
// service belongs to the `Bench`, so tests that need a fresh state create a new one. The last part
// builds a countersignature with OpenSSL directly.
struct Call {
  EFI_STATUS status;
  UINTN data_size;
  UINT8 code;
};

Call verify(sim::crypto::SignatureService& service, const Bytes& block, const Bytes& trusted, UINT8 operation,
            const Bytes& digest = {}) {
  SIGNATURE_SERVICE_PROTOCOL* s = service.interface();
  Call c = {0, digest.size(), 0xEE};
  Bytes digest_copy = digest;
  void* data = operation == SIGNATURE_OP_DIGEST_ALGORITHM ? static_cast<void*>(&c.code) : digest_copy.data();
  c.status = s->VerifySignedData(s, block.data(), block.size(), trusted.empty() ? nullptr : trusted.data(),
                                 trusted.size(), &data, &c.data_size, operation, 3);
  return c;
}

Call verify(Bench& bench, const Bytes& block, const Bytes& trusted, UINT8 operation, const Bytes& digest = {}) {
  return verify(bench.service, block, trusted, operation, digest);
}

Bytes block_of(const std::string& options) { return verify_test::first_signature(verify_test::signed_image(options)); }

Bytes image_digest(const std::string& options) {
  return verify_test::osslsigncode_digest(verify_test::signed_image(options));
}

Bytes der(const char* name) { return read_file(fixture(name)); }

TEST(SignatureService, NamesTheDigestAlgorithmOfTheSignedContent) {
  const std::pair<const char*, UINT8> cases[] = {{"sha1", 0}, {"sha256", 1}, {"sha384", 2}, {"sha512", 3}};
  for (const auto& [hash, code] : cases) {
    Bench bench;
    const Call c = verify(bench, block_of(std::string("-certs signer.crt -key signer.key -h ") + hash), {},
                          SIGNATURE_OP_DIGEST_ALGORITHM);
    EXPECT_EQ(c.status, EFI_SUCCESS) << hash;
    EXPECT_EQ(c.code, code) << hash;
  }
}

TEST(SignatureService, ToleratesUpToSevenZeroBytesOfPadding) {
  const Bytes block = block_of(verify_test::kSha256);
  // osslsigncode's own entry holds padding already: strip to the DER length first.
  const size_t der_size = 4 + ((block[2] << 8) | block[3]);
  // The length above is read as the two bytes after 30 82, so these checks confirm that form. With
  // 30 82 05 DC the DER size would be 4 + 1500 = 1504.
  ASSERT_EQ(block[0], 0x30);
  ASSERT_EQ(block[1], 0x82);
  // Entries in a PE certificate table are aligned to 8 bytes, so at most seven bytes of padding
  // can be needed. Lengths 0 to 7 must pass, 8 and 9 must fail.
  for (size_t pad = 0; pad <= 9; ++pad) {
    Bench bench;
    Bytes padded(block.begin(), block.begin() + der_size);
    padded.resize(der_size + pad, 0);
    EXPECT_EQ(verify(bench, padded, {}, SIGNATURE_OP_DIGEST_ALGORITHM).status == EFI_SUCCESS, pad <= 7) << pad;
  }
  Bench bench;
  Bytes dirty(block.begin(), block.begin() + der_size);
  // One extra byte is within the permitted length, so the refusal here is due to its value not
  // being zero.
  dirty.push_back(1);
  EXPECT_TRUE(EFI_ERROR(verify(bench, dirty, {}, SIGNATURE_OP_DIGEST_ALGORITHM).status));
}

TEST(SignatureService, RefusesDataThatIsNotAuthenticode) {
  // A PKCS#7 SignedData over plain data, as openssl smime writes it.
  const std::string in = verify_test::scratch(".txt"), out = verify_test::scratch(".p7");
  verify_test::write_file(in, Bytes{'h', 'i'});
  // With -nodetach the content stays inside the block, so it is refused for its content type and
  // not because the content is absent.
  verify_test::run("openssl smime -sign -binary -nodetach -outform DER -signer " + fixture("signer.crt") + " -inkey " +
                   fixture("signer.key") + " -in " + in + " -out " + out);
  const Bytes plain = read_file(out);
  ASSERT_FALSE(plain.empty());
  Bench bench;
  EXPECT_TRUE(EFI_ERROR(verify(bench, plain, {}, SIGNATURE_OP_DIGEST_ALGORITHM).status));
  // Not valid DER: the outer sequence claims 0x30 = 48 content bytes, and the sequence inside it
  // claims 48 as well, although only 46 remain after its header.
  EXPECT_TRUE(EFI_ERROR(verify(bench, Bytes(64, 0x30), {}, SIGNATURE_OP_DIGEST_ALGORITHM).status));
  EXPECT_TRUE(EFI_ERROR(verify(bench, plain, der("ca.der"), SIGNATURE_OP_DB).status));
}

struct AnchorCase {
  const char* name;
  const char* options;
  const char* anchor;
  bool wrong_digest;
  bool accepted;
};

class AcceptedByDb : public ::testing::TestWithParam<AnchorCase> {};

TEST_P(AcceptedByDb, ChainSignatureAndDigest) {
  const AnchorCase& c = GetParam();
  Bench bench;
  Bytes digest = image_digest(c.options);
  ASSERT_EQ(digest.size(), 32u);
  if (c.wrong_digest) digest[5] ^= 1;
  EXPECT_EQ(verify(bench, block_of(c.options), der(c.anchor), SIGNATURE_OP_DB, digest).status == EFI_SUCCESS,
            c.accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Anchors, AcceptedByDb,
    ::testing::Values(AnchorCase{"ca", verify_test::kSha256, "ca.der", false, true},
                      AnchorCase{"signer_itself", verify_test::kSha256, "signer.der", false, true},
                      AnchorCase{"unrelated_ca", verify_test::kSha256, "other-ca.der", false, false},
                      AnchorCase{"other_digest", verify_test::kSha256, "ca.der", true, false},
                      // Validity periods are not checked: a signer that expired in 2011 still verifies.
                      AnchorCase{"expired_signer", "-certs expired.crt -key expired.key -h sha256", "ca.der", false,
                                 true},
                      AnchorCase{"time_stamped", verify_test::kStamped, "ca.der", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// `entry` is a function so that fixtures are read when the test body runs, not when the cases are
// registered. `hit` true means that the service reports the entry as matching.
struct ForbiddenCase {
  const char* name;
  const char* options;
  std::function<Bytes()> entry;
  bool hit;
};

class ForbiddenByDbx : public ::testing::TestWithParam<ForbiddenCase> {};

TEST_P(ForbiddenByDbx, CertificateOrCertificateDigestOnTheChain) {
  Bench bench;
  // Success has the opposite sense from the db operation: it means that the forbidden entry was
  // found, so the image would have to be rejected.
  EXPECT_EQ(verify(bench, block_of(GetParam().options), GetParam().entry(), SIGNATURE_OP_DBX).status == EFI_SUCCESS,
            GetParam().hit);
}

// `size` is the digest length in bytes and selects the hash: 32, 48 or 64 for SHA-256, SHA-384 or
// SHA-512. The digest covers the certificate's to-be-signed part, and a time follows it in the
// entry.
Bytes digest_entry(const char* cert, size_t size) {
  Bytes e = verify_test::tbs_digest(cert, size);
  const Bytes t = verify_test::efi_time(2020, 1, 1);
  e.insert(e.end(), t.begin(), t.end());
  return e;
}

// The CA carried with the signer, and an unrelated CA besides.
constexpr const char* kWithCa = "-certs signer-chain.crt -key signer.key -h sha256 -ac other-ca.crt";

INSTANTIATE_TEST_SUITE_P(
    Entries, ForbiddenByDbx,
    ::testing::Values(
        ForbiddenCase{"signer", verify_test::kSha256, [] { return der("signer.der"); }, true},
        ForbiddenCase{"issuing_ca", verify_test::kSha256, [] { return der("ca.der"); }, true},
        ForbiddenCase{"unrelated_ca", verify_test::kSha256, [] { return der("other-ca.der"); }, false},
        ForbiddenCase{"unrelated_ca_carried", kWithCa, [] { return der("other-ca.der"); }, false},
        ForbiddenCase{"signer_tbs_sha256", verify_test::kSha256, [] { return digest_entry("signer.der", 32); }, true},
        ForbiddenCase{"signer_tbs_sha384", verify_test::kSha256, [] { return digest_entry("signer.der", 48); }, true},
        ForbiddenCase{"signer_tbs_sha512", verify_test::kSha256, [] { return digest_entry("signer.der", 64); }, true},
        ForbiddenCase{"ca_tbs_not_carried", verify_test::kSha256, [] { return digest_entry("ca.der", 32); }, false},
        ForbiddenCase{"ca_tbs_carried", kWithCa, [] { return digest_entry("ca.der", 32); }, true},
        ForbiddenCase{"other_tbs", kWithCa, [] { return digest_entry("other-ca.der", 32); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SignatureService, TimeStampVerifiedAgainstTheDbtCertificateGivesTheSigningTime) {
  Bench bench;
  const Bytes stamped = block_of(verify_test::kStamped);
  Call c = verify(bench, stamped, der("tsa-ca.der"), SIGNATURE_OP_DBT, Bytes(32, 0));
  EXPECT_EQ(c.status, EFI_SUCCESS);
  EXPECT_EQ(c.data_size, 1577836800u);  // 2020-01-01 00:00:00
  EXPECT_EQ(verify(bench, stamped, der("tsa.der"), SIGNATURE_OP_DBT, Bytes(32, 0)).status, EFI_SUCCESS);
  EXPECT_TRUE(EFI_ERROR(verify(bench, stamped, der("ca.der"), SIGNATURE_OP_DBT, Bytes(32, 0)).status));
  EXPECT_TRUE(EFI_ERROR(
      verify(bench, block_of(verify_test::kSha256), der("tsa-ca.der"), SIGNATURE_OP_DBT, Bytes(32, 0)).status));
}

std::vector<Bytes> listed(Bench& bench, const Bytes& block, UINT8 operation,
                          sim::crypto::SignatureService* service = nullptr) {
  SIGNATURE_SERVICE_PROTOCOL* s = (service != nullptr ? *service : bench.service).interface();
  void* data = nullptr;
  UINTN size = 0;
  EXPECT_EQ(s->VerifySignedData(s, block.data(), block.size(), nullptr, 0, &data, &size, operation, 3), EFI_SUCCESS);
  std::vector<Bytes> out;
  EXPECT_TRUE(bench.p.pool.owns(data));
  const auto* b = static_cast<const uint8_t*>(data);
  for (unsigned i = 0; i < b[0]; ++i) {
    uint32_t length = 0;
    uint64_t address = 0;
    std::memcpy(&length, b + 1 + 12 * i, 4);
    std::memcpy(&address, b + 5 + 12 * i, 8);
    EXPECT_TRUE(bench.p.pool.contains(reinterpret_cast<const void*>(address), length));
    const auto* cert = reinterpret_cast<const uint8_t*>(address);
    out.emplace_back(cert, cert + length);
  }
  bench.p.pool.free(data);
  return out;
}

TEST(SignatureService, AuditListsTheChainAndTheOtherCarriedCertificates) {
  Bench bench;
  const Bytes block = block_of(kWithCa);
  // The order matters: the signer comes first, then its issuer. The unrelated CA appears in the
  // second list alone, so the two operations split the carried certificates between them.
  EXPECT_EQ(listed(bench, block, SIGNATURE_OP_SIGNER_CHAIN), (std::vector<Bytes>{der("signer.der"), der("ca.der")}));
  EXPECT_EQ(listed(bench, block, SIGNATURE_OP_OTHER_CERTS), (std::vector<Bytes>{der("other-ca.der")}));
  EXPECT_EQ(bench.p.pool.outstanding(), 0u);
}

// A second signature nested by osslsigncode -nest is not looked at.
TEST(SignatureService, NestedSignatureIsIgnored) {
  Bench bench;
  const Bytes outer_signed = verify_test::signed_image(verify_test::kSha256);
  // The nested signature differs in both signer and hash. Reading it by mistake would change the
  // reported code, add signer2 to the chain or make the dbx lookup match.
  const Bytes dual = verify_test::sign(outer_signed, "-nest -certs signer2.crt -key signer2.key -h sha512");
  const Bytes block = verify_test::first_signature(dual);
  const Call c = verify(bench, block, {}, SIGNATURE_OP_DIGEST_ALGORITHM);
  EXPECT_EQ(c.code, SIGNATURE_DIGEST_SHA256);
  EXPECT_EQ(listed(bench, block, SIGNATURE_OP_SIGNER_CHAIN), (std::vector<Bytes>{der("signer.der")}));
  EXPECT_NE(verify(bench, block, der("signer2.der"), SIGNATURE_OP_DBX).status, EFI_SUCCESS);
}

// The fuzzing configuration (kept parses, certificates parsed apart, remembered
// answers) answers as the default one, the second time too; a call that differs
// in one byte of any input (signed data, trusted entry, digest) gets its own
// answer, and each list is a block of its own.
TEST(SignatureService, FuzzingConfigurationAnswersAsTheDefaultOne) {
  const Bytes block = block_of(kWithCa);
  const size_t der_size = 4 + ((block[2] << 8) | block[3]);
  Bytes bad_signature = block;
  bad_signature[der_size - 10] ^= 1;  // inside the signature value, the last element
  const Bytes stamped = block_of(verify_test::kStamped);
  const Bytes digest = image_digest(kWithCa);
  Bytes other_digest = digest;
  other_digest[3] ^= 1;
  struct Case {
    const char* name;
    const Bytes* block;
    Bytes trusted;
    UINT8 operation;
    Bytes digest;
  };
  const Case cases[] = {
      {"algorithm", &block, {}, SIGNATURE_OP_DIGEST_ALGORITHM, {}},
      {"db", &block, der("ca.der"), SIGNATURE_OP_DB, digest},
      {"db_other_digest", &block, der("ca.der"), SIGNATURE_OP_DB, other_digest},
      {"db_other_anchor", &block, der("other-ca.der"), SIGNATURE_OP_DB, digest},
      {"db_bad_signature", &bad_signature, der("ca.der"), SIGNATURE_OP_DB, digest},
      {"db_no_digest", &block, der("ca.der"), SIGNATURE_OP_DB, {}},
      {"dbx_signer", &block, der("signer.der"), SIGNATURE_OP_DBX, {}},
      {"dbx_other", &block, der("other-ca.der"), SIGNATURE_OP_DBX, {}},
      {"dbx_tbs", &block, digest_entry("signer.der", 32), SIGNATURE_OP_DBX, {}},
      {"dbt", &stamped, der("tsa-ca.der"), SIGNATURE_OP_DBT, Bytes(32, 0)},
      {"dbt_other", &stamped, der("ca.der"), SIGNATURE_OP_DBT, Bytes(32, 0)},
      {"not_signed_data", &other_digest, der("ca.der"), SIGNATURE_OP_DB, digest},
  };
  Bench bench;
  sim::crypto::SignatureService& remembering = bench.service;
  sim::crypto::SignatureService fresh(bench.p, false);
  remembering.keep_parses();
  remembering.remember_answers();
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      const Call want = verify(fresh, *c.block, c.trusted, c.operation, c.digest);
      const Call got = verify(remembering, *c.block, c.trusted, c.operation, c.digest);
      EXPECT_EQ(got.status, want.status) << c.name << " round " << round;
      EXPECT_EQ(got.data_size, want.data_size) << c.name << " round " << round;
      EXPECT_EQ(got.code, want.code) << c.name << " round " << round;
    }
    for (const Bytes* b : {&block, &stamped})
      for (UINT8 operation : {SIGNATURE_OP_SIGNER_CHAIN, SIGNATURE_OP_OTHER_CERTS})
        EXPECT_EQ(listed(bench, *b, operation), listed(bench, *b, operation, &fresh)) << round;
  }
  EXPECT_EQ(verify(fresh, block, der("ca.der"), SIGNATURE_OP_DB, digest).status, EFI_SUCCESS);
  EXPECT_NE(verify(fresh, bad_signature, der("ca.der"), SIGNATURE_OP_DB, digest).status, EFI_SUCCESS);
  EXPECT_EQ(bench.p.pool.outstanding(), 0u);
}

TEST(SignatureService, ClosingCallReleasesTheParsedBlock) {
  Bench bench;
  const Bytes block = block_of(verify_test::kSha256);
  verify(bench, block, {}, SIGNATURE_OP_DIGEST_ALGORITHM);
  verify(bench, block, der("ca.der"), SIGNATURE_OP_DBX);
  // Two operations on the same block leave one open entry, so the second call reuses the parsed
  // block instead of adding another.
  EXPECT_EQ(bench.service.open_blocks(), 1u);
  EXPECT_EQ(verify(bench, block, {}, SIGNATURE_OP_CLOSE).status, EFI_SUCCESS);
  EXPECT_EQ(bench.service.open_blocks(), 0u);
}

TEST(SignatureService, DigestRangesHashesCallerOwnedRangesInOrder) {
  Bench bench;
  void* pool = nullptr;
  ASSERT_EQ(bench.p.pool.allocate(EfiBootServicesData, 100, &pool), EFI_SUCCESS);
  std::memset(pool, 0x42, 100);
  Bytes owned(50, 0x17);
  bench.service.own(owned.data(), owned.size());
  SIGNATURE_SERVICE_PROTOCOL* s = bench.service.interface();
  // The first range starts 10 bytes into the 50-byte registered buffer and runs 40 bytes, ending
  // exactly at its end. The second is a whole pool allocation. Both kinds of memory are accepted.
  UINT64 addresses[2] = {reinterpret_cast<UINT64>(owned.data()) + 10, reinterpret_cast<UINT64>(pool)};
  UINTN lengths[2] = {40, 100};
  UINT8 digest[64] = {};
  ASSERT_EQ(s->DigestRanges(s, &EFI_HASH_ALGORITHM_SHA384_GUID, 2, addresses, lengths, digest), EFI_SUCCESS);
  Bytes joined(40, 0x17);
  joined.insert(joined.end(), 100, 0x42);
  UINT8 expected[64] = {};
  unsigned n = 0;
  EVP_Digest(joined.data(), joined.size(), expected, &n, EVP_sha384(), nullptr);
  EXPECT_EQ(Bytes(digest, digest + 48), Bytes(expected, expected + 48));
  // A signature type GUID is not a hash algorithm GUID, even though both name SHA-256.
  EXPECT_EQ(s->DigestRanges(s, &EFI_CERT_SHA256_GUID, 2, addresses, lengths, digest), EFI_UNSUPPORTED);
  lengths[0] = 41;  // one byte past the owned buffer
  EXPECT_EQ(s->DigestRanges(s, &EFI_HASH_ALGORITHM_SHA256_GUID, 2, addresses, lengths, digest), EFI_INVALID_PARAMETER);
  UINT8 stack[8] = {};
  // Stack memory is neither a pool allocation nor registered through `own`. The second range stays
  // valid, so the refusal is due to this one.
  addresses[0] = reinterpret_cast<UINT64>(stack);
  lengths[0] = sizeof(stack);
  EXPECT_EQ(s->DigestRanges(s, &EFI_HASH_ALGORITHM_SHA256_GUID, 2, addresses, lengths, digest), EFI_INVALID_PARAMETER);
  bench.p.pool.free(pool);
}

}  // namespace

#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

namespace {

// The older Authenticode time stamp: a countersignature (a signer info over the
// signature value, with its signing time) among the unauthenticated attributes.
// osslsigncode makes these only through an HTTP time-stamp server, so the test
// adds one with OpenSSL, signed by the test TSA.
Bytes countersigned(const Bytes& block, long when) {
  // d2i_PKCS7 advances the pointer it is given, so it gets a copy and not the block's own. The
  // signer info taken from the result belongs to `p7` and is not freed separately.
  const unsigned char* p = block.data();
  PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(block.size()));
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
  BIO* in = BIO_new_file(fixture("tsa.crt").c_str(), "r");
  X509* tsa = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  in = BIO_new_file(fixture("tsa.key").c_str(), "r");
  EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);

  PKCS7_SIGNER_INFO* counter = PKCS7_SIGNER_INFO_new();
  PKCS7_SIGNER_INFO_set(counter, tsa, key, EVP_sha256());
  PKCS7_add_signed_attribute(counter, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data));
  // The attribute takes over the new time object, so it is released together with `counter`.
  PKCS7_add_signed_attribute(counter, NID_pkcs9_signingTime, V_ASN1_UTCTIME, ASN1_UTCTIME_set(nullptr, when));
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_size = 0;
  // The digest covers the image signature's value, which binds the time stamp to this one
  // signature. It must be added before signing, because the countersignature is made over the
  // signed attributes.
  EVP_Digest(si->enc_digest->data, si->enc_digest->length, md, &md_size, EVP_sha256(), nullptr);
  PKCS7_add1_attrib_digest(counter, md, static_cast<int>(md_size));
  PKCS7_SIGNER_INFO_sign(counter);
  unsigned char* encoded = nullptr;
  const int n = i2d_PKCS7_SIGNER_INFO(counter, &encoded);
  // The encoded signer info is already a DER sequence, so the string holds it unchanged and the
  // attribute is typed as a sequence. The attribute then owns `sequence`, which is why there is no
  // free for it below.
  ASN1_STRING* sequence = ASN1_STRING_new();
  ASN1_STRING_set(sequence, encoded, n);
  OPENSSL_free(encoded);
  PKCS7_add_attribute(si, NID_pkcs9_countersignature, V_ASN1_SEQUENCE, sequence);
  // Carries the TSA certificate in the block, so a verifier given just the TSA's CA can find the
  // countersigner. `p7` takes its own reference, so `tsa` is still freed here.
  PKCS7_add_certificate(p7, tsa);

  unsigned char* out = nullptr;
  const int size = i2d_PKCS7(p7, &out);
  Bytes result(out, out + size);
  OPENSSL_free(out);
  PKCS7_SIGNER_INFO_free(counter);
  EVP_PKEY_free(key);
  X509_free(tsa);
  PKCS7_free(p7);
  return result;
}

TEST(SignatureService, AuthenticodeCountersignatureGivesItsSigningTime) {
  Bench bench;
  const Bytes block = countersigned(block_of(verify_test::kSha256), 1577836800 - 1);
  const Call c = verify(bench, block, der("tsa-ca.der"), SIGNATURE_OP_DBT, Bytes(32, 0));
  EXPECT_EQ(c.status, EFI_SUCCESS);
  EXPECT_EQ(c.data_size, 1577836799u);
  EXPECT_TRUE(EFI_ERROR(verify(bench, block, der("other-ca.der"), SIGNATURE_OP_DBT, Bytes(32, 0)).status));
  // The image signature itself still verifies with the attribute added.
  EXPECT_EQ(verify(bench, block, der("ca.der"), SIGNATURE_OP_DB, image_digest(verify_test::kSha256)).status,
            EFI_SUCCESS);
}

}  // namespace
