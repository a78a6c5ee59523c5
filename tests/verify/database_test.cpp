// Signature database matching: the list walks, the unreadable "dbx" rule, the
// "dbx" mend, revocation times against time stamps, and the same checks over
// real osslsigncode signatures and efitools lists.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "common/uefi/signature.h"
#include "security/verify/database.h"
#include "tests/verify/support.h"

namespace {

using verify_test::Bench;
using verify_test::Bytes;
using verify_test::signature_list;
using namespace security::verify;

// Runs the database check and the digest lookup over "db", "dbx" and "dbt" contents that the tests
// store as variables on a simulated platform. Both work on the image digest held in the shared
// state.context, so a fixture must fill that in before either is called. Most of the tests replace
// the signature service with a fake that matches entries by their first byte and records its
// calls, which shows which entries a walk reached and in what order. The last group keeps the
// bench's own service and uses real signatures and certificates. Operation 1 goes with "db", 12
// with "dbx" and 16 with the time-stamp check on "dbt".
const EFI_GUID kDb = EFI_IMAGE_SECURITY_DATABASE_GUID;
constexpr UINT32 kAuthAttributes = 0x27;

// A service whose VerifySignedData answers from a table: an entry (by its first
// data byte) that the test marks as matching succeeds; for operation 16 it hands
// back `stamp` as the signing time.
struct FakeService {
  // Only VerifySignedData is filled in, so the code under test has to manage with the digest
  // already held.
  SIGNATURE_SERVICE_PROTOCOL protocol = {nullptr, verify, nullptr};
  std::vector<UINT8> matching;
  // Handed back through data_size, which is why it is a UINTN and can be wider than the 32 bits
  // the check keeps.
  UINTN stamp = 0;
  struct Call {
    UINT8 operation;
    UINT8 entry;
    UINTN size;
  };
  std::vector<Call> calls;
  // The callback is a plain function and does not use its protocol argument, so it finds the
  // current test's object here. SetUp must set it before any check runs.
  static FakeService* active;

  static EFI_STATUS EFIAPI verify(SIGNATURE_SERVICE_PROTOCOL*, const void*, UINTN, const void* trusted,
                                  UINTN trusted_size, void** data, UINTN* data_size, UINT8 operation, UINT32 flags) {
    FakeService& self = *active;
    EXPECT_EQ(flags, 3u);
    // On entry the data pointer and size carry the held image digest, and the check must pass
    // exactly that buffer.
    EXPECT_EQ(*data, state.context.digest);
    EXPECT_EQ(*data_size, state.context.digest_size);
    const UINT8 id = static_cast<const UINT8*>(trusted)[0];
    // Recorded before the matching, so that refused entries are counted too.
    self.calls.push_back({operation, id, trusted_size});
    for (UINT8 m : self.matching)
      if (m == id) {
        // The size argument serves both ways: digest size on entry, signing time on a successful
        // operation 16.
        if (operation == 16) *data_size = self.stamp;
        return EFI_SUCCESS;
      }
    return EFI_SECURITY_VIOLATION;
  }
};
FakeService* FakeService::active = nullptr;

struct Fixture : ::testing::Test {
  Bench bench;
  FakeService fake;
  const Bytes block = Bytes(16, 0x30);
  void SetUp() override {
    FakeService::active = &fake;
    state.setup.service = &fake.protocol;
    hold_digest(kDigestSha256, EFI_CERT_SHA256_GUID, 32, 0xD2);
  }
  void TearDown() override { EXPECT_EQ(bench.p.pool.outstanding(), 0u) << bench.p.pool.report(); }
  void hold_digest(UINT32 algorithm, const EFI_GUID& type, UINTN size, UINT8 fill) {
    auto& c = state.context;
    c.digest_algorithm = algorithm;
    c.digest_type = type;
    c.digest_size = size;
    std::memset(c.digest, 0, sizeof(c.digest));
    std::memset(c.digest, fill, size);
  }
  void put(const char16_t* name, const Bytes& data) { bench.p.variables.put(name, kDb, kAuthAttributes, data); }
  bool check(const char16_t* name, UINT8 operation) {
    return database_check(state.context, state.setup.service, block.data(), block.size(), name, operation) == TRUE;
  }
  static Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
};

// Forty bytes of the id. With the 16-byte owner in front an entry is 56 bytes, and a list of one
// is 28 + 56 = 84, the numbers used in the misfit cases below.
Bytes cert(UINT8 id) { return Bytes(40, id); }
Bytes digest(UINT8 fill, size_t size = 32) { return Bytes(size, fill); }
// Entry data of the certificate-digest types: the digest, then the 16-byte revocation time. The
// default makes 48 bytes.
Bytes revocation(UINT8 id, const Bytes& time, size_t size = 32) {
  Bytes e(size, id);
  e.insert(e.end(), time.begin(), time.end());
  return e;
}

using DigestLookup = Fixture;

TEST_F(DigestLookup, FindsTheDigestInListsOfItsOwnTypeAndSize) {
  put(u"db", cat({signature_list(EFI_CERT_SHA1_GUID, {digest(0xD2, 20)}), signature_list(EFI_CERT_X509_GUID, {cert(1)}),
                  signature_list(EFI_CERT_SHA256_GUID, {digest(0x01), digest(0xD2)})}));
  EXPECT_TRUE(digest_lookup(state.context, u"db"));
  hold_digest(kDigestSha256, EFI_CERT_SHA256_GUID, 32, 0xD3);
  EXPECT_FALSE(digest_lookup(state.context, u"db"));
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(DigestLookup, ListWithAnotherEntrySizeIsSteppedOver) {
  // A SHA-256 list with SignatureSize 64 (32 bytes of data beyond the digest).
  Bytes wide = signature_list(EFI_CERT_SHA256_GUID, {digest(0xD2, 48)});
  put(u"db", wide);
  EXPECT_FALSE(digest_lookup(state.context, u"db"));
  EXPECT_FALSE(check(u"db", 1));
  put(u"db", signature_list(EFI_CERT_SHA256_GUID, {digest(0xD2)}));
  EXPECT_TRUE(digest_lookup(state.context, u"db"));
  EXPECT_TRUE(check(u"db", 1));
}

TEST_F(DigestLookup, EmptyOrAbsentDatabaseFindsNothing) {
  put(u"db", {});
  EXPECT_FALSE(digest_lookup(state.context, u"db"));
  EXPECT_FALSE(check(u"db", 1));
  EXPECT_FALSE(digest_lookup(state.context, u"dbx"));
  EXPECT_FALSE(check(u"dbx", 12));
}

struct UnreadableCase {
  const char16_t* name;
  // EFI_SUCCESS means that no read failure is injected.
  EFI_STATUS status;
  bool pool_fails;
  bool answer;
};

class Unreadable : public Fixture, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(Unreadable, OnlyAForbiddenDatabaseThatCannotBeReadForbids) {
  const UnreadableCase& c = GetParam();
  put(c.name, signature_list(EFI_CERT_SHA512_GUID, {digest(1, 64)}));
  if (c.status != EFI_SUCCESS) bench.p.variables.fail_get(c.name, c.status);
  const UINT8 op = c.name == std::u16string_view(u"dbx") ? 12 : 1;
  if (c.pool_fails) bench.p.pool.fail_nth(1);
  EXPECT_EQ(check(c.name, op), c.answer);
  if (c.pool_fails) bench.p.pool.fail_nth(1);
  EXPECT_EQ(digest_lookup(state.context, c.name) == TRUE, c.answer);
}

INSTANTIATE_TEST_SUITE_P(Reads, Unreadable,
                         ::testing::Values(UnreadableCase{u"dbx", EFI_DEVICE_ERROR, false, true},
                                           UnreadableCase{u"dbx", EFI_SUCCESS, true, true},
                                           UnreadableCase{u"dbx", EFI_NOT_FOUND, false, false},
                                           UnreadableCase{u"db", EFI_DEVICE_ERROR, false, false},
                                           UnreadableCase{u"db", EFI_SUCCESS, true, false},
                                           UnreadableCase{u"dbt", EFI_DEVICE_ERROR, false, false}),
                         [](const auto& info) {
                           const auto& c = info.param;
                           std::string n = c.name == std::u16string_view(u"dbx")  ? "dbx"
                                           : c.name == std::u16string_view(u"db") ? "db"
                                                                                  : "dbt";
                           return n + (c.pool_fails                ? "_no_memory"
                                       : c.status == EFI_NOT_FOUND ? "_absent"
                                                                   : "_device_error");
                         });

using DatabaseCheck = Fixture;

TEST_F(DatabaseCheck, CertificateEntriesGoToTheServiceWithTheirData) {
  put(u"db",
      cat({signature_list(EFI_CERT_X509_GUID, {cert(1), cert(2)}), signature_list(EFI_CERT_X509_GUID, {cert(3)})}));
  fake.matching = {3};
  state.context.db_entry_offset = 0;
  EXPECT_TRUE(check(u"db", 1));
  ASSERT_EQ(fake.calls.size(), 3u);
  EXPECT_EQ(fake.calls[0].entry, 1);
  EXPECT_EQ(fake.calls[0].size, 40u);
  // The third entry: in the second list, after the first list (28 + 2 * 56 bytes) and its header.
  EXPECT_EQ(state.context.db_entry_offset, 28u + 2 * 56 + 28);
  EXPECT_EQ(state.context.db_entry_size, 56u);
}

// The mend: in "dbx" a list the check does not handle is stepped over; in "db"
// and "dbt" it ends the check, as before.
struct UnhandledCase {
  const char* name;
  const char16_t* database;
  UINT8 operation;
  // Type of the list placed before the certificate list. The check has no use for it while a
  // SHA-256 digest is held.
  EFI_GUID first_type;
  bool answer;
};

class UnhandledList : public Fixture, public ::testing::WithParamInterface<UnhandledCase> {};

TEST_P(UnhandledList, EndsTheWalkExceptInDbx) {
  const UnhandledCase& c = GetParam();
  put(c.database,
      cat({signature_list(c.first_type, {digest(0xAA, c.first_type.Data1 == EFI_CERT_SHA1_GUID.Data1 ? 20 : 48)}),
           signature_list(EFI_CERT_X509_GUID, {cert(7)})}));
  fake.matching = {7};
  EXPECT_EQ(check(c.database, c.operation), c.answer);
  EXPECT_EQ(fake.calls.size(), c.answer ? 1u : 0u);
  // The digest lookup steps over such lists everywhere.
  EXPECT_FALSE(digest_lookup(state.context, c.database));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, UnhandledList,
    ::testing::Values(UnhandledCase{"dbx_sha1_before_certificate", u"dbx", 12, EFI_CERT_SHA1_GUID, true},
                      UnhandledCase{"dbx_sha384_while_digest_is_sha256", u"dbx", 12, EFI_CERT_SHA384_GUID, true},
                      UnhandledCase{"db_sha1_before_certificate", u"db", 1, EFI_CERT_SHA1_GUID, false},
                      UnhandledCase{"db_sha384_while_digest_is_sha256", u"db", 1, EFI_CERT_SHA384_GUID, false},
                      UnhandledCase{"dbt_sha1_before_certificate", u"dbt", 16, EFI_CERT_SHA1_GUID, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatabaseCheck, TimeStampCheckGivesTheSigningTimeAsSigned32Bits) {
  put(u"dbt", signature_list(EFI_CERT_X509_GUID, {cert(4)}));
  fake.matching = {4};
  fake.stamp = 0x1234567880000001ull;
  EXPECT_TRUE(check(u"dbt", 16));
  // Only the low 32 bits of the stamp, 0x80000001, are kept, and as a signed number they are
  // -2147483647.
  EXPECT_EQ(state.context.signing_time, static_cast<INT32>(0x80000001u));
  fake.matching = {};
  EXPECT_FALSE(check(u"dbt", 16));
  // A check without a match sets the time to 0, so the value from the earlier success does not
  // linger.
  EXPECT_EQ(state.context.signing_time, 0);
}

// A "dbx" certificate-digest entry that the service matches forbids unless the
// signature was time-stamped (through "dbt") before its time of revocation.
struct RevocationCase {
  const char* name;
  Bytes revoked_at;
  bool with_dbt;
  UINTN stamp;
  bool forbidden;
};

class Revocation : public Fixture, public ::testing::WithParamInterface<RevocationCase> {};

TEST_P(Revocation, AgainstTheTimeStamp) {
  const RevocationCase& c = GetParam();
  put(u"dbx", signature_list(EFI_CERT_X509_SHA256_GUID, {revocation(9, c.revoked_at)}));
  if (c.with_dbt) put(u"dbt", signature_list(EFI_CERT_X509_GUID, {cert(4)}));
  // Both the revocation entry and the time-stamp certificate match in every case, so the outcome
  // depends on the times and on whether "dbt" exists.
  fake.matching = {9, 4};
  fake.stamp = c.stamp;
  // A single check on "dbx" is enough: it consults "dbt" itself once a revocation entry matches.
  EXPECT_EQ(check(u"dbx", 12), c.forbidden);
}

// 50 years of 365 days and 12 leap days are 18262 days, times 86400 seconds.
constexpr UINTN k2020 = 1577836800;  // 2020-01-01 00:00:00

INSTANTIATE_TEST_SUITE_P(
    Times, Revocation,
    ::testing::Values(
        RevocationCase{"stamped_a_second_before", verify_test::efi_time(2020, 1, 1), true, k2020 - 1, false},
        RevocationCase{"stamped_at_the_revocation", verify_test::efi_time(2020, 1, 1), true, k2020, true},
        RevocationCase{"stamped_after", verify_test::efi_time(2020, 1, 1), true, k2020 + 86400, true},
        RevocationCase{"no_dbt", verify_test::efi_time(2020, 1, 1), false, k2020 - 1, true},
        RevocationCase{"revoked_at_zero", verify_test::efi_time(1970, 1, 1), true, 0, true},
        RevocationCase{"invalid_revocation_time", verify_test::efi_time(2020, 13, 1), true, k2020 - 1, true},
        RevocationCase{"stamp_with_bit_31_counts_as_after", verify_test::efi_time(2030, 1, 1), true, 0x80000000u,
                       true}),
    [](const auto& info) { return std::string(info.param.name); });

// The time-stamp check asks whether a time stamp verifies: an image digest
// listed in "dbt" verifies none, so it neither answers the check (with a signing
// time of 0) nor lifts a revocation. A certificate after it is still tried.
TEST_F(DatabaseCheck, ImageDigestInDbtIsNoTimeStamp) {
  // The very digest held in the context, which would satisfy a check of "db".
  const Bytes digest_list = signature_list(EFI_CERT_SHA256_GUID, {digest(0xD2)});
  put(u"dbt", digest_list);
  EXPECT_FALSE(check(u"dbt", 16));
  put(u"dbx", signature_list(EFI_CERT_X509_SHA256_GUID, {revocation(9, verify_test::efi_time(2020, 1, 1))}));
  fake.matching = {9};
  EXPECT_TRUE(check(u"dbx", 12));
  put(u"dbt", cat({digest_list, signature_list(EFI_CERT_X509_GUID, {cert(4)})}));
  fake.matching = {9, 4};
  fake.stamp = k2020 - 1;
  // Shows that the certificate behind the digest list is reached: its stamp, one second before the
  // revocation, lifts it. The equal stamp below does not.
  EXPECT_FALSE(check(u"dbx", 12));
  fake.stamp = k2020;
  EXPECT_TRUE(check(u"dbx", 12));
}

TEST_F(DatabaseCheck, DbtIsReadOnceForManyRevocationEntries) {
  const Bytes t = verify_test::efi_time(2020, 1, 1);
  put(u"dbx", cat({signature_list(EFI_CERT_X509_SHA256_GUID, {revocation(9, t), revocation(10, t)}),
                   signature_list(EFI_CERT_X509_SHA384_GUID, {revocation(11, t, 48)})}));
  put(u"dbt", signature_list(EFI_CERT_X509_GUID, {cert(4)}));
  fake.matching = {9, 10, 11, 4};
  fake.stamp = k2020 - 10;
  bench.p.calls.clear();
  EXPECT_FALSE(check(u"dbx", 12));
  size_t dbt_reads = 0;
  for (const auto& call : bench.p.calls.entries)
    dbt_reads += call.service == "GetVariable" && call.detail.rfind("dbt ", 0) == 0;
  EXPECT_EQ(dbt_reads, 2u);  // one size query, one read
  EXPECT_EQ(fake.calls.size(), 4u);
  EXPECT_EQ(fake.calls.back().size, 48u + 16);
}

// Lists whose sizes do not fit end the walk (or hold no entries) without
// reading past the data or looping.
struct MisfitCase {
  const char* name;
  std::function<Bytes()> make;
};

class MisfitList : public Fixture, public ::testing::WithParamInterface<MisfitCase> {};

// Overwrites the three size fields of a finished list and leaves its bytes as they are, so the
// fields can disagree with the data. For one certificate the fitting values are 84, 0 and 56.
Bytes with_fields(Bytes list, uint32_t list_size, uint32_t header_size, uint32_t entry_size) {
  verify_test::put32(list, 16, list_size);
  verify_test::put32(list, 20, header_size);
  verify_test::put32(list, 24, entry_size);
  return list;
}

TEST_P(MisfitList, IsHandledWithoutReadingOutside) {
  const Bytes data = GetParam().make();
  put(u"dbx", data);
  put(u"db", data);
  fake.matching = {7};
  EXPECT_FALSE(check(u"db", 1));
  EXPECT_FALSE(digest_lookup(state.context, u"db"));
  EXPECT_FALSE(digest_lookup(state.context, u"dbx"));
  check(u"dbx", 12);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, MisfitList,
    ::testing::Values(MisfitCase{"list_size_zero",
                                 [] { return with_fields(signature_list(EFI_CERT_X509_GUID, {cert(7)}), 0, 0, 56); }},
                      MisfitCase{"list_size_below_header",
                                 [] { return with_fields(signature_list(EFI_CERT_X509_GUID, {cert(7)}), 27, 0, 56); }},
                      MisfitCase{"header_size_beyond_list",
                                 [] {
                                   return with_fields(signature_list(EFI_CERT_X509_GUID, {cert(7)}), 84, 0xFFFFFFF0,
                                                      56);
                                 }},
                      MisfitCase{"entry_size_zero",
                                 [] { return with_fields(signature_list(EFI_CERT_X509_GUID, {cert(7)}), 84, 0, 0); }},
                      MisfitCase{"entry_size_below_owner",
                                 [] { return with_fields(signature_list(EFI_CERT_X509_GUID, {cert(7)}), 84, 0, 15); }},
                      MisfitCase{"list_beyond_data",
                                 [] { return with_fields(signature_list(EFI_CERT_X509_GUID, {cert(7)}), 85, 0, 56); }},
                      MisfitCase{"short_tail",
                                 [] {
                                   Bytes b = signature_list(EFI_CERT_X509_GUID, {cert(1)});
                                   b.resize(b.size() + 27, 0);
                                   return b;
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatabaseCheck, ListsWithoutRoomForTheirEntriesAreSteppedOver) {
  // All three keep a list size of 84 that is true to the data, so the next list can be found even
  // though no entry fits. In the second, a header of 57 bytes is one more than the 56 left after
  // the list header.
  for (const Bytes& misfit : {with_fields(signature_list(EFI_CERT_X509_GUID, {cert(7)}), 84, 0, 15),
                              with_fields(signature_list(EFI_CERT_X509_GUID, {cert(7)}), 84, 57, 56),
                              with_fields(signature_list(EFI_CERT_X509_GUID, {cert(7)}), 84, 0xFFFFFFF0, 56)}) {
    put(u"dbx", cat({misfit, signature_list(EFI_CERT_X509_GUID, {cert(8)})}));
    fake.matching = {7, 8};
    fake.calls.clear();
    EXPECT_TRUE(check(u"dbx", 12));
    // A single call, for entry 8, shows that certificate 7 in the misfit list was not offered
    // although the fake would have matched it.
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].entry, 8);
  }
}

struct TimeCase {
  Bytes time;
  EFI_STATUS status;
  INT64 seconds;
};

TEST(TimeConversion, GregorianSecondsSince1970) {
  const TimeCase cases[] = {
      {verify_test::efi_time(1970, 1, 1), EFI_SUCCESS, 0},
      {verify_test::efi_time(2020, 1, 1), EFI_SUCCESS, 1577836800},
      {verify_test::efi_time(2019, 12, 31, 23, 59, 59), EFI_SUCCESS, 1577836799},
      {verify_test::efi_time(2000, 2, 29), EFI_SUCCESS, 951782400},
      {verify_test::efi_time(2000, 3, 1), EFI_SUCCESS, 951868800},
      {verify_test::efi_time(2100, 3, 1), EFI_SUCCESS, 4107542400},
      {verify_test::efi_time(2100, 2, 28, 23, 59, 60), EFI_SUCCESS, 4107542400},  // leap second accepted
      {verify_test::efi_time(2021, 2, 31), EFI_SUCCESS, 1614729600},              // day not held to the month: 3 March
      {verify_test::efi_time(1969, 12, 31), EFI_INVALID_PARAMETER, 0},
      {verify_test::efi_time(2020, 0, 1), EFI_INVALID_PARAMETER, 0},
      {verify_test::efi_time(2020, 13, 1), EFI_INVALID_PARAMETER, 0},
      {verify_test::efi_time(2020, 1, 0), EFI_INVALID_PARAMETER, 0},
      {verify_test::efi_time(2020, 1, 32), EFI_INVALID_PARAMETER, 0},
      {verify_test::efi_time(2020, 1, 1, 24), EFI_INVALID_PARAMETER, 0},
      {verify_test::efi_time(2020, 1, 1, 0, 60), EFI_INVALID_PARAMETER, 0},
      {verify_test::efi_time(2020, 1, 1, 0, 0, 61), EFI_INVALID_PARAMETER, 0},
  };
  for (const TimeCase& c : cases) {
    EFI_TIME t;
    std::memcpy(&t, c.time.data(), sizeof(t));
    INT64 seconds = -1;
    EXPECT_EQ(time_to_seconds(t, &seconds), c.status) << t.Year << "-" << int(t.Month) << "-" << int(t.Day);
    EXPECT_EQ(seconds, c.seconds) << t.Year << "-" << int(t.Month) << "-" << int(t.Day);
  }
}

// The same rules over real signatures, efitools lists and the OpenSSL service.
struct RealDatabases : ::testing::Test {
  Bench bench;
  Bytes image = verify_test::signed_image(verify_test::kStamped);
  Bytes block = verify_test::first_signature(image);
  void SetUp() override {
    bench.load(image);
    auto& c = state.context;
    const Bytes d = verify_test::osslsigncode_digest(image);
    c.digest_algorithm = kDigestSha256;
    c.digest_type = EFI_CERT_SHA256_GUID;
    c.digest_size = d.size();
    std::memcpy(c.digest, d.data(), d.size());
  }
  void TearDown() override { EXPECT_EQ(bench.p.pool.outstanding(), 0u) << bench.p.pool.report(); }
  void put(const char16_t* name, const Bytes& data) { bench.p.variables.put(name, kDb, kAuthAttributes, data); }
  bool check(const char16_t* name, UINT8 op) {
    return database_check(state.context, state.setup.service, block.data(), block.size(), name, op) == TRUE;
  }
  // A certificate-digest entry for the signer, revoked at `time`.
  static Bytes revoked_signer(const Bytes& time) {
    Bytes entry = verify_test::tbs_digest("signer.der", 32);
    entry.insert(entry.end(), time.begin(), time.end());
    return signature_list(EFI_CERT_X509_SHA256_GUID, {entry});
  }
};

TEST_F(RealDatabases, DbHoldingTheCaAsCertToEfiSigListWritesItAccepts) {
  const Bytes db = verify_test::cert_list("ca.crt");
  put(u"db", db);
  EXPECT_TRUE(check(u"db", 1));
  // The first entry begins right after the 28-byte list header, and its size is the list's own
  // entry size field at offset 24.
  EXPECT_EQ(state.context.db_entry_offset, 28u);
  EXPECT_EQ(state.context.db_entry_size, verify_test::u32(db, 24));
  put(u"db", verify_test::cert_list("other-ca.crt"));
  EXPECT_FALSE(check(u"db", 1));
}

TEST_F(RealDatabases, DbxHoldingTheSignerForbids) {
  put(u"dbx", verify_test::cert_list("signer.crt"));
  EXPECT_TRUE(check(u"dbx", 12));
  put(u"dbx", verify_test::cert_list("other-ca.crt"));
  EXPECT_FALSE(check(u"dbx", 12));
  // The stored list has just let the image pass; the read error alone turns the answer round.
  bench.p.variables.fail_get(u"dbx", EFI_DEVICE_ERROR);
  EXPECT_TRUE(check(u"dbx", 12));
}

// The mend on real lists: a SHA-1 list before the signer's certificate.
TEST_F(RealDatabases, ForbiddenSignerAfterAnUnhandledListIsStillSeen) {
  const Bytes sha1 = signature_list(EFI_CERT_SHA1_GUID, {Bytes(20, 0x5A)});
  Bytes dbx = sha1;
  const Bytes signer = verify_test::cert_list("signer.crt");
  dbx.insert(dbx.end(), signer.begin(), signer.end());
  put(u"dbx", dbx);
  EXPECT_TRUE(check(u"dbx", 12));
  Bytes db = sha1;
  const Bytes ca = verify_test::cert_list("ca.crt");
  db.insert(db.end(), ca.begin(), ca.end());
  put(u"db", db);
  // The CA alone in "db" is accepted in an earlier test, so it is the SHA-1 list before it that
  // ends this walk.
  EXPECT_FALSE(check(u"db", 1));
}

// The fixture signature is time-stamped at 2020-01-01 00:00:00 by the test TSA.
TEST_F(RealDatabases, RevokedSignerPassesOnlyWhenTimeStampedBefore) {
  put(u"dbt", verify_test::cert_list("tsa-ca.crt"));
  // Revoked one second after the stamp, so the signature is older than the revocation and passes.
  // Revocation in the same second, below, forbids.
  put(u"dbx", revoked_signer(verify_test::efi_time(2020, 1, 1, 0, 0, 1)));
  EXPECT_FALSE(check(u"dbx", 12));
  put(u"dbx", revoked_signer(verify_test::efi_time(2020, 1, 1)));
  EXPECT_TRUE(check(u"dbx", 12));
  put(u"dbt", verify_test::cert_list("ca.crt"));  // verifies no time stamp
  // The same revocation time that passed above. Without a "dbt" certificate that verifies the
  // stamp, the signing time cannot count and the revocation holds.
  put(u"dbx", revoked_signer(verify_test::efi_time(2020, 1, 1, 0, 0, 1)));
  EXPECT_TRUE(check(u"dbx", 12));
}

}  // namespace
