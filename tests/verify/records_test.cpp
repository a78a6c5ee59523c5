// Image execution information records, byte for byte: the table and its
// entries, the one-entry signature lists, the duplicate test, certificate lists
// and the authorizing db entry table.
#include <gtest/gtest.h>

#include <cstring>

#include "common/uefi/image_execution_info.h"
#include "common/uefi/signature.h"
#include "security/verify/records.h"
#include "sim/device_path_builder.h"
#include "tests/verify/support.h"

namespace {

using verify_test::Bench;
using verify_test::Bytes;
using namespace security::verify;

// Calls the recording functions against a simulated platform and compares the configuration tables
// they publish with bytes assembled separately by the helpers. A test writes through `record` or
// calls a recorder directly, `table_bytes` reads the result back by following the size fields, and
// `entry` with `table_of` builds the expectation. Signature lists in expectations come from the
// builder itself, whose layout the first test pins by hand. Recorders that work from
// `state.context` need its fields set before the call. After a test body, the teardown compares
// outstanding pool allocations with the tables still published, so a leaked temporary buffer fails
// the test that caused it.
struct Records : ::testing::Test {
  Bench bench;
  const Bytes path = sim::PathBuilder().pci_root().pci(2, 0).file(u"a.efi").end();
  void TearDown() override {
    // Only the published tables stay allocated.
    size_t kept = (table() != nullptr) + (bench.p.config_tables.find(AUTHORIZING_DB_ENTRY_TABLE_GUID) != nullptr);
    EXPECT_EQ(bench.p.pool.outstanding(), kept) << bench.p.pool.report();
  }
  const UINT8* table() const {
    return static_cast<const UINT8*>(bench.p.config_tables.find(EFI_IMAGE_SECURITY_DATABASE_GUID));
  }
  // The table holds no total length, so the end is found by walking: an 8-byte count, then entries
  // whose size field sits 4 bytes in. That size includes the entry's own 8-byte header, so adding
  // it lands on the next entry. An unpublished table reads as empty bytes.
  Bytes table_bytes() const {
    const UINT8* t = table();
    if (t == nullptr) return {};
    uint64_t count = 0;
    std::memcpy(&count, t, 8);
    size_t size = 8;
    for (uint64_t i = 0; i < count; ++i) {
      uint32_t info = 0;
      std::memcpy(&info, t + size + 4, 4);
      size += info;
    }
    return Bytes(t, t + size);
  }
  // Copies the built list out and frees the pool buffer at once; otherwise the teardown count
  // would be one too high for each call.
  Bytes list_of(const Bytes& data, const EFI_GUID& type = EFI_CERT_SHA256_GUID) {
    void* list = nullptr;
    UINTN size = 0;
    EXPECT_EQ(build_signature_list(data.data(), data.size(), type, &list, &size), EFI_SUCCESS);
    Bytes out(static_cast<UINT8*>(list), static_cast<UINT8*>(list) + size);
    platform::free_pool(list);
    return out;
  }
  // An empty `list` is passed as a null pointer with size 0, which is how the tests say that there
  // is no signature list. Without `device_path` the fixture's own path is used.
  void record(UINT32 action, const CHAR16* name, const Bytes& list, const Bytes* device_path = nullptr) {
    const Bytes& p = device_path != nullptr ? *device_path : path;
    record_image_execution(action, name, sim::as_path(p), list.empty() ? nullptr : list.data(), list.size());
  }
};

// Low byte first, then a two-byte terminator: u"n" becomes 6E 00 00 00. A null name is recorded as
// the terminator alone, so tests write that case as Bytes{0, 0}.
Bytes u16_bytes(std::u16string_view text) {
  Bytes out;
  for (char16_t ch : text) {
    out.push_back(static_cast<uint8_t>(ch));
    out.push_back(static_cast<uint8_t>(ch >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// The size field counts the 8-byte header too: with a bare terminator as name and no list it is 8
// + 2 + path size. `name` must already carry its terminator, since none is added here.
Bytes entry(uint32_t action, const Bytes& name, const Bytes& path, const Bytes& list) {
  Bytes e(8, 0);
  verify_test::put32(e, 0, action);
  verify_test::put32(e, 4, static_cast<uint32_t>(8 + name.size() + path.size() + list.size()));
  e.insert(e.end(), name.begin(), name.end());
  e.insert(e.end(), path.begin(), path.end());
  e.insert(e.end(), list.begin(), list.end());
  return e;
}

// Only the lowest byte of the 8-byte count is filled in, which limits this helper to 255 entries.
Bytes table_of(std::initializer_list<Bytes> entries) {
  Bytes t(8, 0);
  t[0] = static_cast<uint8_t>(entries.size());
  for (const Bytes& e : entries) t.insert(t.end(), e.begin(), e.end());
  return t;
}

TEST_F(Records, SignatureListHoldsOneEntryWithAZeroOwner) {
  const Bytes list = list_of({1, 2, 3}, EFI_CERT_X509_GUID);
  Bytes expected(16, 0);
  std::memcpy(expected.data(), &EFI_CERT_X509_GUID, 16);
  const Bytes fields = {47, 0, 0, 0, 0, 0, 0, 0, 19, 0, 0, 0};
  expected.insert(expected.end(), fields.begin(), fields.end());
  expected.insert(expected.end(), 16, 0);
  expected.insert(expected.end(), {1, 2, 3});
  EXPECT_EQ(list, expected);

  auto& c = state.context;
  c.digest_type = EFI_CERT_SHA384_GUID;
  c.digest_size = 48;
  std::memset(c.digest, 0x38, 48);
  void* digest_list = nullptr;
  UINTN size = 0;
  ASSERT_EQ(build_digest_signature_list(state.context, &digest_list, &size), EFI_SUCCESS);
  EXPECT_EQ(Bytes(static_cast<UINT8*>(digest_list), static_cast<UINT8*>(digest_list) + size),
            list_of(Bytes(48, 0x38), EFI_CERT_SHA384_GUID));
  platform::free_pool(digest_list);

  bench.p.pool.fail_nth(1);
  EXPECT_EQ(build_signature_list(expected.data(), 4, EFI_CERT_SHA256_GUID, &digest_list, &size), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(digest_list, nullptr);
}

TEST_F(Records, EntriesAreAppendedByteForByteInRuntimePool) {
  const Bytes list = list_of(Bytes(32, 0xAB));
  record(EFI_IMAGE_EXECUTION_AUTH_SIG_NOT_FOUND, u"PciRoot(0x0)/Pci(0x2,0x0)", list);
  const UINT8* first = table();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(bench.p.pool.find(first)->type, EfiRuntimeServicesData);
  record(EFI_IMAGE_EXECUTION_AUTH_UNTESTED, nullptr, {});
  EXPECT_EQ(table_bytes(),
            table_of({entry(3, u16_bytes(u"PciRoot(0x0)/Pci(0x2,0x0)"), path, list), entry(0, Bytes{0, 0}, path, {})}));
  // The enlarged copy replaced the first table, which was freed.
  EXPECT_FALSE(bench.p.pool.owns(first));
  EXPECT_EQ(bench.p.pool.find(table())->type, EfiRuntimeServicesData);
}

// The null path must stop the recorder before it installs anything, so the call counter is checked
// as well as the missing table.
TEST_F(Records, NoDevicePathRecordsNothing) {
  record_image_execution(1, u"x", nullptr, nullptr, 0);
  EXPECT_EQ(table(), nullptr);
  EXPECT_EQ(bench.p.calls.count("InstallConfigurationTable"), 0u);
}

TEST_F(Records, DevicePathIsCopiedUpToItsEndOrAZeroNode) {
  // A node of type 0 ends the copy there, without an end node.
  const Bytes head = sim::PathBuilder().pci_root().nodes();
  Bytes broken = head;
  // An 8-byte node of type 0, subtype 1. Its length field is valid, so a copy guided by lengths
  // alone would take these bytes too; the expected entry stops right before them, at 8 + 2 + head
  // size.
  broken.insert(broken.end(), {0, 1, 8, 0, 9, 9, 9, 9});
  record(1, nullptr, {}, &broken);
  EXPECT_EQ(table_bytes(), table_of({entry(1, Bytes{0, 0}, head, {})}));
}

struct DuplicateCase {
  const char* name;
  const char16_t* second_name;
  bool second_list_differs;
  bool second_without_list;
  bool first_without_name;
  size_t entries;
};

class Duplicates : public Records, public ::testing::WithParamInterface<DuplicateCase> {};

// The two calls also differ in action, 3 and then 1, yet the first case expects a count of 1: the
// action takes no part in the comparison. The first entry is the one that stays.
TEST_P(Duplicates, SameNameAndSameListIsRecordedOnce) {
  const DuplicateCase& c = GetParam();
  const Bytes list = list_of(Bytes(32, 1));
  record(3, c.first_without_name ? nullptr : u"img", list);
  record(1, c.second_name, c.second_without_list ? Bytes{} : list_of(Bytes(32, c.second_list_differs ? 2 : 1)));
  uint64_t count = 0;
  std::memcpy(&count, table(), 8);
  EXPECT_EQ(count, c.entries);
}

INSTANTIATE_TEST_SUITE_P(Cases, Duplicates,
                         ::testing::Values(DuplicateCase{"same_name_same_list", u"img", false, false, false, 1},
                                           DuplicateCase{"same_name_other_list", u"img", true, false, false, 2},
                                           DuplicateCase{"other_name_same_list", u"imh", false, false, false, 2},
                                           DuplicateCase{"longer_name_same_list", u"img2", false, false, false, 2},
                                           DuplicateCase{"same_name_no_list", u"img", false, true, false, 2},
                                           DuplicateCase{"no_name_either_time", nullptr, false, false, true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Records, AllocationFailureLeavesTheTableAsItWas) {
  record(1, u"a", {});
  const Bytes before = table_bytes();
  const UINT8* installed = table();
  // No list is built for the second record, so the failure hits the recorder's own allocation. The
  // old table must be neither freed nor partly changed, hence the checks of both address and
  // contents.
  bench.p.pool.fail_nth(1);
  record(2, u"b", {});
  EXPECT_EQ(table(), installed);
  EXPECT_EQ(table_bytes(), before);
}

// The service's list: a count byte, then 12-byte records (length, address).
Bytes certificate_list(const std::vector<Bytes>& certs, size_t count_override = 0) {
  Bytes out(1 + 12 * certs.size(), 0);
  out[0] = static_cast<uint8_t>(count_override != 0 ? count_override : certs.size());
  for (size_t i = 0; i < certs.size(); ++i) {
    verify_test::put32(out, 1 + 12 * i, static_cast<uint32_t>(certs[i].size()));
    // The records point into the buffers of `certs`, so that vector must outlive the returned
    // list. For the second record the length lies at offset 13 and the address at 17, unaligned,
    // hence the memcpy.
    const uint64_t address = reinterpret_cast<uint64_t>(certs[i].data());
    std::memcpy(&out[5 + 12 * i], &address, 8);
  }
  return out;
}

TEST_F(Records, CertificateListBecomesOneX509EntryPerCertificate) {
  const std::vector<Bytes> certs = {Bytes(5, 0xC1), Bytes(7, 0xC2)};
  Bytes listed = certificate_list(certs);
  record_certificate_list(listed.data(), listed.size(), 9, u"n", sim::as_path(path));
  const Bytes name = u16_bytes(u"n");
  EXPECT_EQ(table_bytes(), table_of({entry(9, name, path, list_of(certs[0], EFI_CERT_X509_GUID)),
                                     entry(9, name, path, list_of(certs[1], EFI_CERT_X509_GUID))}));
}

TEST_F(Records, CertificateListRecordsOnlyWhatLiesInsideTheBuffer) {
  const std::vector<Bytes> certs = {Bytes(5, 0xC1), Bytes(7, 0xC2)};
  Bytes claims_three = certificate_list(certs, 3);
  // Two records take 1 + 24 = 25 bytes, but 24 are passed while the count byte claims three. The
  // first record fills bytes 1 to 12; the second would need bytes 13 to 24 and is cut off, so one
  // entry results.
  record_certificate_list(claims_three.data(), claims_three.size() - 1, 10, u"n", sim::as_path(path));
  uint64_t count = 0;
  std::memcpy(&count, table(), 8);
  EXPECT_EQ(count, 1u);
  Bytes none = certificate_list({});
  record_certificate_list(none.data(), none.size(), 10, u"other", sim::as_path(path));
  std::memcpy(&count, table(), 8);
  EXPECT_EQ(count, 1u);
  // A certificate whose list cannot be built is skipped, the next one is recorded.
  Bytes both = certificate_list(certs);
  bench.p.pool.fail_nth(1);
  record_certificate_list(both.data(), both.size(), 10, u"third", sim::as_path(path));
  std::memcpy(&count, table(), 8);
  EXPECT_EQ(count, 2u);
}

TEST_F(Records, AuthorizingEntryIsPublishedOnceAndOverwrittenInPlace) {
  auto& c = state.context;
  publish_authorizing_entry(state.context);
  EXPECT_EQ(bench.p.config_tables.find(AUTHORIZING_DB_ENTRY_TABLE_GUID), nullptr);
  c.db_entry_offset = 28;
  c.db_entry_size = 0;
  publish_authorizing_entry(state.context);
  EXPECT_EQ(bench.p.config_tables.find(AUTHORIZING_DB_ENTRY_TABLE_GUID), nullptr);

  c.db_entry_offset = 28;
  c.db_entry_size = 0x330;
  publish_authorizing_entry(state.context);
  const auto* t = static_cast<const UINT8*>(bench.p.config_tables.find(AUTHORIZING_DB_ENTRY_TABLE_GUID));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Bytes(t, t + 8), (Bytes{28, 0, 0, 0, 0x30, 3, 0, 0}));
  EXPECT_EQ(bench.p.pool.find(t)->type, EfiBootServicesData);
  EXPECT_EQ(bench.p.pool.find(t)->size, 8u);
  EXPECT_EQ(c.db_entry_offset, 0u);
  EXPECT_EQ(c.db_entry_size, 0u);

  c.db_entry_offset = 0x400;
  c.db_entry_size = 0x40;
  publish_authorizing_entry(state.context);
  EXPECT_EQ(bench.p.config_tables.find(AUTHORIZING_DB_ENTRY_TABLE_GUID), t);
  EXPECT_EQ(Bytes(t, t + 8), (Bytes{0, 4, 0, 0, 0x40, 0, 0, 0}));

  // An acceptance with no entry held leaves the published one as it was.
  c.db_entry_offset = 0;
  c.db_entry_size = 0x40;
  publish_authorizing_entry(state.context);
  EXPECT_EQ(bench.p.config_tables.find(AUTHORIZING_DB_ENTRY_TABLE_GUID), t);
  EXPECT_EQ(Bytes(t, t + 8), (Bytes{0, 4, 0, 0, 0x40, 0, 0, 0}));
  EXPECT_EQ(c.db_entry_size, 0u);
}

TEST_F(Records, AuthorizingEntryWithoutMemoryPublishesNothing) {
  auto& c = state.context;
  c.db_entry_offset = 28;
  c.db_entry_size = 0x330;
  bench.p.pool.fail_nth(1);
  publish_authorizing_entry(state.context);
  EXPECT_EQ(bench.p.config_tables.find(AUTHORIZING_DB_ENTRY_TABLE_GUID), nullptr);
  EXPECT_EQ(c.db_entry_offset, 0u);
}

}  // namespace
