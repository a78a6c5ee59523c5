// Authenticode digests through our ranges and the signature service, compared
// with what efitools, osslsigncode and pesign compute for the same images.
#include <gtest/gtest.h>

#include "common/uefi/signature.h"
#include "security/verify/authenticode.h"
#include "security/verify/handler.h"
#include "security/verify/pecoff.h"
#include "tests/verify/handler_support.h"
#include "tests/verify/support.h"

namespace {

using verify_test::Bench;
using verify_test::Bytes;
using namespace security::verify;

// Section headers of the fixture image, in table order: .text .rdata .data .alpha .beta.
constexpr unsigned kAlpha = 3, kBeta = 4;

const Bytes& base_image() {
  static const Bytes image = verify_test::read_file(verify_test::fixture("image.efi"));
  return image;
}

Bytes digest_of(const Bytes& image, UINT32 algorithm) {
  Bench bench;
  bench.load(image);
  if (!digest_by_algorithm(state.context, state.setup.service, algorithm)) return {};
  const auto& c = state.context;
  return Bytes(c.digest, c.digest + c.digest_size);
}

// .alpha's raw data (two blocks) moves behind .beta's (one block): the section
// table lists the raw data out of file order.
Bytes raw_data_out_of_order() {
  Bytes image = base_image();
  const size_t a = verify_test::section_header(image, kAlpha), b = verify_test::section_header(image, kBeta);
  const uint32_t a_at = verify_test::u32(image, a + 20), a_size = verify_test::u32(image, a + 16);
  const uint32_t b_at = verify_test::u32(image, b + 20), b_size = verify_test::u32(image, b + 16);
  EXPECT_EQ(a_at + a_size, b_at);
  const Bytes alpha(image.begin() + a_at, image.begin() + a_at + a_size);
  const Bytes beta(image.begin() + b_at, image.begin() + b_at + b_size);
  std::copy(beta.begin(), beta.end(), image.begin() + a_at);
  std::copy(alpha.begin(), alpha.end(), image.begin() + a_at + b_size);
  verify_test::put32(image, b + 20, a_at);
  verify_test::put32(image, a + 20, a_at + b_size);
  return image;
}

// .beta's raw data pointer is set to .alpha's, its size to one block.
Bytes shared_raw_pointer() {
  Bytes image = base_image();
  const size_t a = verify_test::section_header(image, kAlpha), b = verify_test::section_header(image, kBeta);
  verify_test::put32(image, b + 20, verify_test::u32(image, a + 20));
  verify_test::put32(image, b + 16, 512);
  return image;
}

Bytes with_trailing(Bytes image, size_t count, uint8_t value = 0x5C) {
  image.insert(image.end(), count, value);
  return image;
}

Bytes signed_sha256(const Bytes& image) {
  return verify_test::sign(image, "-certs signer.crt -key signer.key -h sha256");
}

struct EfitoolsCase {
  const char* name;
  Bytes (*make)();
};

class MatchesEfitools : public ::testing::TestWithParam<EfitoolsCase> {};

TEST_P(MatchesEfitools, Sha256ThroughOurRangesEqualsHashToEfiSigList) {
  const Bytes image = GetParam().make();
  int status = -1;
  const Bytes expected = verify_test::efitools_hash(image, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(expected, Bytes(32, 0));
  EXPECT_EQ(digest_of(image, kDigestSha256), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Images, MatchesEfitools,
    ::testing::Values(EfitoolsCase{"plain", [] { return base_image(); }},
                      EfitoolsCase{"raw_data_out_of_order", raw_data_out_of_order},
                      EfitoolsCase{"two_sections_one_raw_pointer", shared_raw_pointer},
                      EfitoolsCase{"trailing_data", [] { return with_trailing(base_image(), 64); }},
                      EfitoolsCase{"certificate_table", [] { return signed_sha256(base_image()); }},
                      EfitoolsCase{"signed_out_of_order", [] { return signed_sha256(raw_data_out_of_order()); }},
                      EfitoolsCase{"signed_with_trailing_data",
                                   [] { return signed_sha256(with_trailing(base_image(), 200)); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct SignedCase {
  const char* hash;
  UINT32 algorithm;
  size_t size;
};

class MatchesOsslsigncode : public ::testing::TestWithParam<SignedCase> {};

// The digest named by the signature (operation 6) and computed through our ranges
// is the one osslsigncode put into the SpcIndirectDataContent.
TEST_P(MatchesOsslsigncode, SignedDataDigestEqualsTheSignedDigest) {
  const SignedCase& c = GetParam();
  const Bytes image =
      verify_test::sign(with_trailing(base_image(), 16), std::string("-certs signer.crt -key signer.key -h ") + c.hash);
  const Bytes expected = verify_test::osslsigncode_digest(image);
  ASSERT_EQ(expected.size(), c.size);
  Bench bench;
  bench.load(image);
  const Bytes block = verify_test::first_signature(image);
  ASSERT_EQ(signed_data_digest(state.context, state.setup.service, block.data(), block.size()), SignedDigest::kHeld);
  EXPECT_EQ(state.context.digest_algorithm, c.algorithm);
  EXPECT_EQ(Bytes(state.context.digest, state.context.digest + state.context.digest_size), expected);
  EXPECT_EQ(bench.p.pool.outstanding(), 0u) << bench.p.pool.report();
}

INSTANTIATE_TEST_SUITE_P(Algorithms, MatchesOsslsigncode,
                         ::testing::Values(SignedCase{"sha256", kDigestSha256, 32},
                                           SignedCase{"sha384", kDigestSha384, 48},
                                           SignedCase{"sha512", kDigestSha512, 64}),
                         [](const auto& info) { return std::string(info.param.hash); });

// DigestRanges fails on its first call only, as a passing device fault would.
struct FirstDigestFails {
  static inline SIGNATURE_SERVICE_PROTOCOL* real = nullptr;
  static inline unsigned calls = 0;
  static EFI_STATUS EFIAPI digest(SIGNATURE_SERVICE_PROTOCOL*, const EFI_GUID* algorithm, UINTN count,
                                  const UINT64* addresses, const UINTN* lengths, UINT8* out) {
    if (++calls == 1) return EFI_DEVICE_ERROR;
    return real->DigestRanges(real, algorithm, count, addresses, lengths, out);
  }
  // The service finds itself through its own interface: its calls go there.
  static EFI_STATUS EFIAPI verify(SIGNATURE_SERVICE_PROTOCOL*, const void* data, UINTN size, const void* trusted,
                                  UINTN trusted_size, void** out, UINTN* out_size, UINT8 operation, UINT32 flags) {
    return real->VerifySignedData(real, data, size, trusted, trusted_size, out, out_size, operation, flags);
  }
  SIGNATURE_SERVICE_PROTOCOL protocol;
  explicit FirstDigestFails(SIGNATURE_SERVICE_PROTOCOL* service) : protocol(*service) {
    real = service;
    calls = 0;
    protocol.VerifySignedData = verify;
    protocol.DigestRanges = digest;
  }
};

// A signed-data digest that could not be computed holds no digest: the digest
// loop computes that algorithm afresh instead of looking up a zero buffer, so an
// image whose SHA-256 digest is in "dbx" is still refused.
TEST(SignedDataDigest, AFailedDigestHoldsNoDigest) {
  Bench bench;
  const Bytes image = verify_test::signed_image(verify_test::kSha256);
  bench.load(image);
  ASSERT_TRUE(digest_by_algorithm(state.context, state.setup.service, kDigestSha256));
  const Bytes sha256(state.context.digest, state.context.digest + 32);
  ASSERT_TRUE(digest_by_algorithm(state.context, state.setup.service, kDigestSha384));
  const Bytes sha384(state.context.digest, state.context.digest + 48);

  FirstDigestFails failing(bench.service.interface());
  state.setup.service = &failing.protocol;
  const Bytes block = verify_test::first_signature(image);
  EXPECT_EQ(signed_data_digest(state.context, state.setup.service, block.data(), block.size()), SignedDigest::kFailed);
  EXPECT_EQ(state.context.digest_algorithm, kDigestNone);
  EXPECT_EQ(state.context.digest_size, 0u);
  EXPECT_EQ(Bytes(state.context.digest, state.context.digest + 64), Bytes(64, 0));

  const EFI_GUID vendor = EFI_IMAGE_SECURITY_DATABASE_GUID;
  bench.p.variables.put(u"dbx", vendor, 0x27, verify_test::one_entry_list(EFI_CERT_SHA256_GUID, sha256));
  bench.p.variables.put(u"db", vendor, 0x27, verify_test::one_entry_list(EFI_CERT_SHA384_GUID, sha384));
  state.setup.secure_boot = 1;
  FirstDigestFails::calls = 0;
  EXPECT_EQ(image_verification_handler(0, nullptr, bench.image.data(), bench.image.size(), FALSE), EFI_ACCESS_DENIED);
  EXPECT_EQ(bench.p.pool.outstanding(), 0u) << bench.p.pool.report();
}

// Facts about the outside tools, so that a disagreement is read right.

// Both tools hash an unsigned image whose size is not a multiple of 8 as if it
// were zero-padded; our ranges hash the file as it is.
TEST(OutsideToolFacts, UnalignedUnsignedImageIsHashedPaddedByTheTools) {
  const Bytes odd = with_trailing(base_image(), 3);
  const Bytes padded = with_trailing(odd, 5, 0);
  const Bytes ours = digest_of(odd, kDigestSha256);
  const Bytes ours_padded = digest_of(padded, kDigestSha256);
  EXPECT_NE(ours, ours_padded);
  EXPECT_EQ(verify_test::efitools_hash(odd), ours_padded);
  EXPECT_EQ(verify_test::osslsigncode_digest(signed_sha256(odd)), ours_padded);
}

// hash-to-efi-sig-list writes an all-zero hash, and exits 0, when the certificate
// table ends beyond SizeOfImage (as in shim and grub); osslsigncode and we agree.
TEST(OutsideToolFacts, EfitoolsWritesZeroHashForCertificateTableBeyondSizeOfImage) {
  const Bytes big = signed_sha256(with_trailing(base_image(), 0x8000));
  const uint32_t pe = verify_test::pe_offset(big);
  const uint32_t size_of_image = verify_test::u32(big, pe + 80);
  ASSERT_GT(verify_test::u32(big, pe + 168) + verify_test::u32(big, pe + 172), size_of_image);
  int status = -1;
  EXPECT_EQ(verify_test::efitools_hash(big, &status), Bytes(32, 0));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(digest_of(big, kDigestSha256), verify_test::osslsigncode_digest(big));
}

// pesign computes its own value when the raw data is out of section-table order;
// it agrees with us on the image as linked, and efitools agrees with us on both.
TEST(OutsideToolFacts, PesignDisagreesOnlyForOutOfOrderSections) {
  EXPECT_EQ(verify_test::pesign_hash(base_image()), digest_of(base_image(), kDigestSha256));
  const Bytes shuffled = raw_data_out_of_order();
  EXPECT_NE(verify_test::pesign_hash(shuffled), digest_of(shuffled, kDigestSha256));
  EXPECT_EQ(verify_test::efitools_hash(shuffled), digest_of(shuffled, kDigestSha256));
}

}  // namespace

namespace {

// osslsigncode's certificate tables: one entry, padded to 8 bytes with the
// padding counted in dwLength; a nested signature (-nest) lives inside that
// entry, so the walk still yields one block and ends at the table's end.
TEST(CertificateTables, OsslsigncodeTablesWalkToTheirEnd) {
  const Bytes single = signed_sha256(with_trailing(base_image(), 5));
  const Bytes dual = verify_test::sign(single, "-nest -certs signer2.crt -key signer2.key -h sha384");
  for (const Bytes* image : {&single, &dual}) {
    const uint32_t pe = verify_test::pe_offset(*image);
    const uint32_t offset = verify_test::u32(*image, pe + 168), size = verify_test::u32(*image, pe + 172);
    EXPECT_EQ(offset + size, image->size());
    EXPECT_EQ(verify_test::u32(*image, offset) % 8, 0u);
    CertificateWalk walk(image->data(), image->size(), offset, size);
    const UINT8* block = nullptr;
    UINTN length = 0;
    int blocks = 0;
    while (walk.next(&block, &length)) ++blocks;
    EXPECT_EQ(blocks, 1);
    EXPECT_TRUE(walk.complete());
  }
}

}  // namespace
