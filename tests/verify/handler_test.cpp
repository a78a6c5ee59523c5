// The image verification handler over real osslsigncode-signed images: the
// refusal table for each audit flag, each origin's policy, the dbx-is-final mend
// and audit mode's records.
#include "security/verify/handler.h"

#include <gtest/gtest.h>

#include <optional>

#include "common/uefi/image_execution_info.h"
#include "common/uefi/load_file.h"
#include "common/uefi/signature.h"
#include "security/verify/state.h"
#include "sim/devices/devices.h"
#include "sim/image_execution_table.h"
#include "sim/text.h"
#include "tests/overstated_variable.h"
#include "tests/verify/handler_cases.h"
#include "tests/verify/handler_support.h"
#include "tests/verify/measure_fixture.h"
#include "tests/verify/support.h"

namespace {

using namespace verify_test;
using security::verify::image_verification_handler;
using security::verify::state;

constexpr UINT32 kDatabaseAttributes = 0x27;  // NV, BS, RT, time-based authenticated

std::string describe(const sim::ExecutionRecord& r) {
  return sim::action_name(r.action) + " " + sim::guid_to_string(r.signature_type) + " " +
         std::to_string(r.signature_data.size()) + " bytes";
}

// The signature list a record should carry.
void expect_list(const sim::ExecutionRecord& r, Listed listed) {
  const Material& m = material();
  struct Want {
    EFI_GUID type;
    const Bytes* data;
  };
  std::optional<Want> want;
  switch (listed) {
    case Listed::None: EXPECT_TRUE(r.signature_list.empty()) << describe(r); return;
    case Listed::Sha256: want = Want{EFI_CERT_SHA256_GUID, &m.sha256}; break;
    case Listed::Sha384: want = Want{EFI_CERT_SHA384_GUID, &m.sha384}; break;
    case Listed::Sha512: want = Want{EFI_CERT_SHA512_GUID, &m.sha512}; break;
    case Listed::Signer: want = Want{EFI_CERT_X509_GUID, &m.signer_der}; break;
    case Listed::Signer2: want = Want{EFI_CERT_X509_GUID, &m.signer2_der}; break;
  }
  EXPECT_TRUE(guid_equal(r.signature_type, want->type)) << describe(r);
  EXPECT_EQ(r.signature_data, *want->data) << describe(r);
}

class Verification : public ::testing::Test {
 protected:
  Verification() : disk(bench.p) {
    state.setup.secure_boot = 1;
    state.setup.policy[4] = state.setup.policy[5] = state.setup.policy[6] = 4;
  }
  ~Verification() override {
    // What stays by design: the image execution information table and the
    // authorizing db entry table.
    size_t kept = 0;
    for (const EFI_GUID* g : {&EFI_IMAGE_SECURITY_DATABASE_GUID, &AUTHORIZING_DB_ENTRY_TABLE_GUID})
      kept += bench.p.config_tables.find(*g) != nullptr;
    EXPECT_EQ(bench.p.pool.outstanding(), kept) << bench.p.pool.report();
  }

  void put_database(const char16_t* name, const Bytes& data) {
    bench.p.variables.put(name, EFI_IMAGE_SECURITY_DATABASE_GUID, kDatabaseAttributes, data);
  }
  void put_audit(std::optional<uint8_t> flag) {
    if (flag) bench.p.variables.put(u"AuditMode", EFI_GLOBAL_VARIABLE, 6, {*flag});
  }
  EFI_STATUS verify(const Bytes& image, const Bytes* path) {
    bench.load(image);
    return image_verification_handler(0, path == nullptr ? nullptr : sim::as_path(*path), bench.image.data(),
                                      bench.image.size(), FALSE);
  }
  EFI_STATUS verify(const Bytes& image) { return verify(image, &file); }
  std::vector<sim::ExecutionRecord> records() const { return sim::image_execution_records(bench.p); }
  void expect_records(const std::vector<Record>& want) {
    const auto got = records();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(i));
      EXPECT_EQ(got[i].action, want[i].action) << describe(got[i]);
      expect_list(got[i], want[i].list);
      EXPECT_EQ(sim::to_utf8(got[i].name), "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT," +
                                               std::string("5A1E0C0D-1D2B-4C3A-9E8F-706152433425,0x800,0x32000)/"
                                                           "\\EFI\\BOOT\\image.efi"));
      EXPECT_EQ(got[i].device_path, file);
    }
  }

  // Forgets the image execution and authorizing tables, as on a fresh platform.
  void forget_tables() {
    for (const EFI_GUID* g : {&EFI_IMAGE_SECURITY_DATABASE_GUID, &AUTHORIZING_DB_ENTRY_TABLE_GUID})
      if (void* table = bench.p.config_tables.find(*g)) {
        bench.p.config_tables.install(*g, nullptr);
        bench.p.pool.free(table);
      }
  }
  // The allocation, counted from the start of a verification, that copies the
  // section headers for the Nth digest, found by a run without the fault.
  unsigned long long section_copy_allocation(const Bytes& image, unsigned nth) {
    const std::string copy_size = std::to_string(u16(image, pe_offset(image) + 6) * 40);
    const size_t first = bench.p.calls.entries.size();
    (void)verify(image);
    forget_tables();
    unsigned long long allocation = 0;
    unsigned copies = 0;
    for (size_t i = first; i < bench.p.calls.entries.size(); ++i) {
      const sim::Call& c = bench.p.calls.entries[i];
      if (c.service != "AllocatePool") continue;
      ++allocation;
      if (c.detail == copy_size && ++copies == nth) return allocation;
    }
    ADD_FAILURE() << "no section copy for digest " << nth;
    return 0;
  }

  Bench bench;
  Disk disk;
  Bytes file = Disk::image_path();
};

// --- The refusal table (tests/verify/handler_cases.h) ----------------------

class RefusalTable : public Verification, public ::testing::WithParamInterface<std::tuple<TableCase, int>> {};

TEST_P(RefusalTable, RecordsTheActionAndDigest) {
  const auto& [c, audit] = GetParam();
  if (Bytes db = c.db(); !db.empty()) put_database(u"db", db);
  if (Bytes dbx = c.dbx(); !dbx.empty()) put_database(u"dbx", dbx);
  put_audit(static_cast<uint8_t>(audit));
  const EFI_STATUS status = verify(c.image());
  if (audit == 1) {
    // Audit mode: every image runs, its findings are recorded.
    EXPECT_EQ(status, EFI_SUCCESS);
    if (c.enforced.status != EFI_SUCCESS) EXPECT_FALSE(records().empty());
    return;
  }
  const Outcome& want = audit == 2 && c.audit2 ? *c.audit2 : c.enforced;
  EXPECT_EQ(sim::status_name(status), sim::status_name(want.status));
  if (want.status == EFI_SUCCESS)
    expect_records({});
  else
    expect_records({{want.action, want.list}});
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusalTable,
                         ::testing::Combine(::testing::ValuesIn(kTable, kTable + kTableSize),
                                            ::testing::Values(0, 1, 2)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_audit" +
                                  std::to_string(std::get<1>(info.param));
                         });

// --- Digests that no lookup can match are not computed ------------------------

// Everything the verification leaves for others to see: result, records with
// their signature lists, and the authorizing db entry.
std::string findings(const sim::Platform& p, EFI_STATUS status) {
  std::string out = sim::status_name(status) + "\n";
  for (const sim::ExecutionRecord& r : sim::image_execution_records(p))
    out += std::to_string(r.action) + " " + sim::to_utf8(r.name) + " " +
           sim::hex(r.device_path.data(), r.device_path.size()) + " " +
           sim::hex(r.signature_list.data(), r.signature_list.size()) + "\n";
  if (const auto entry = sim::authorizing_db_entry(p))
    out += "authorized by " + std::to_string(entry->offset) + "/" + std::to_string(entry->signature_size) + "\n";
  return out;
}

class SkippedDigests : public Verification, public ::testing::WithParamInterface<std::tuple<TableCase, int, bool>> {};

// The same findings whether the loop computes every digest or only those that a
// lookup can match.
TEST_P(SkippedDigests, ChangeNoFinding) {
  const auto& [c, audit, dbx_unreadable] = GetParam();
  if (Bytes db = c.db(); !db.empty()) put_database(u"db", db);
  if (Bytes dbx = c.dbx(); !dbx.empty()) put_database(u"dbx", dbx);
  if (dbx_unreadable) bench.p.variables.fail_get(u"dbx", EFI_DEVICE_ERROR);
  put_audit(static_cast<uint8_t>(audit));
  state.every_digest = true;
  const std::string every = findings(bench.p, verify(c.image()));
  const size_t every_digests = bench.service.calls.size();
  forget_tables();
  bench.service.calls.clear();
  state.every_digest = false;
  EXPECT_EQ(findings(bench.p, verify(c.image())), every);
  EXPECT_LE(bench.service.calls.size(), every_digests);
}

INSTANTIATE_TEST_SUITE_P(Cases, SkippedDigests,
                         ::testing::Combine(::testing::ValuesIn(kTable, kTable + kTableSize),
                                            ::testing::Values(0, 1, 2, 255), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_audit" +
                                  std::to_string(std::get<1>(info.param)) +
                                  (std::get<2>(info.param) ? "_dbx_unreadable" : "");
                         });

size_t digest_calls(const sim::crypto::SignatureService& service) {
  size_t n = 0;
  for (const auto& call : service.calls) n += call.operation == sim::crypto::SignatureService::kDigestRangesCall;
  return n;
}

// Real databases hold X.509 and SHA-256 lists only: an image signed with SHA-256
// needs its one digest, for the signature and for the SHA-256 lookups; a refused
// unsigned image needs the SHA-512 digest its record carries.
TEST_F(Verification, RealDatabasesNeedOneDigest) {
  put_database(u"db", material().db_ca);
  put_database(u"dbx", joined(one_entry_list(EFI_CERT_SHA256_GUID, Bytes(32, 0x5A)), material().dbx_r));
  EXPECT_EQ(verify(material().signed_a), EFI_SUCCESS);
  EXPECT_EQ(digest_calls(bench.service), 1u);
  bench.service.calls.clear();
  EXPECT_EQ(verify(material().image), EFI_ACCESS_DENIED);
  EXPECT_EQ(digest_calls(bench.service), 2u) << "SHA-256 for the lookups, SHA-512 for the record";
  expect_records({{0, Listed::Sha512}});
}

// --- Situations outside the image ---------------------------------------------

TEST_F(Verification, SecureBootOffAndNoAuditModeRunsWithoutLookingAtTheImage) {
  state.setup.secure_boot = 0;
  EXPECT_EQ(verify(material().bad_machine), EFI_SUCCESS);
  EXPECT_EQ(bench.service.calls.size(), 0u);
  expect_records({});
}

TEST_F(Verification, SecureBootOffWithAuditModeVerifiesAndRecordsButRuns) {
  state.setup.secure_boot = 0;
  put_audit(1);
  EXPECT_EQ(verify(material().image), EFI_SUCCESS);
  EXPECT_FALSE(records().empty());
}

TEST_F(Verification, WithoutTheSignatureServiceEveryImageIsRefused) {
  state.setup.service = nullptr;
  EXPECT_EQ(verify(material().signed_a), EFI_ACCESS_DENIED);
  expect_records({{13, Listed::None}});
}

TEST_F(Verification, WithoutAnImageBufferTheImageIsRefused) {
  EXPECT_EQ(image_verification_handler(0, sim::as_path(file), nullptr, 0, FALSE), EFI_ACCESS_DENIED);
  expect_records({{13, Listed::None}});
}

TEST_F(Verification, AnImageOf63BytesIsRefusedWithActionZero) {
  const Bytes& image = material().image;
  EXPECT_EQ(verify(Bytes(image.begin(), image.begin() + 63)), EFI_ACCESS_DENIED);
  expect_records({{0, Listed::None}});
}

TEST_F(Verification, WithoutADevicePathNothingIsRecorded) {
  put_database(u"db", material().db_ca);
  EXPECT_EQ(verify(material().image, nullptr), EFI_ACCESS_DENIED);
  expect_records({});
}

TEST_F(Verification, AnUnreadableDbxForbidsEverySignedImage) {
  put_database(u"db", material().db_ca);
  bench.p.variables.fail_get(u"dbx", EFI_DEVICE_ERROR);
  EXPECT_EQ(verify(material().signed_a), EFI_ACCESS_DENIED);
  expect_records({{1, Listed::Sha256}});
}

TEST_F(Verification, AcceptancePublishesTheAuthorizingDbEntry) {
  const Bytes other = cert_list("other-ca.crt");
  put_database(u"db", joined(other, material().db_ca));
  EXPECT_EQ(verify(material().signed_a), EFI_SUCCESS);
  const auto entry = sim::authorizing_db_entry(bench.p);
  ASSERT_TRUE(entry.has_value());
  // The CA's EFI_SIGNATURE_DATA: after the other list and its own list header.
  EXPECT_EQ(entry->offset, other.size() + 28);
  EXPECT_EQ(entry->signature_size, u32(material().db_ca, 24));
  EXPECT_EQ(state.context.db_entry_offset, 0u) << "cleared after publishing";
}

// A signature accepted by "db" whose image is then refused for a digest in "dbx"
// leaves no authorizing entry behind: the next image, accepted by its digest
// alone, must not be published as verified by that certificate.
TEST_F(Verification, ARefusedImageLeavesNoAuthorizingEntryForTheNextAcceptance) {
  put_database(u"db", material().db_ca);
  put_database(u"dbx", sha384_list());
  ASSERT_EQ(verify(material().signed_a), EFI_ACCESS_DENIED);
  put_database(u"db", sha256_list());
  bench.p.variables.erase(u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID);
  ASSERT_EQ(verify(material().image), EFI_SUCCESS);
  EXPECT_FALSE(sim::authorizing_db_entry(bench.p).has_value()) << "no db certificate verified the unsigned image";
}

// The signature service with its Nth DigestRanges call failing.
struct FailingDigest {
  static inline SIGNATURE_SERVICE_PROTOCOL* real = nullptr;
  static inline unsigned fail_at = 0;
  static inline unsigned calls = 0;
  static EFI_STATUS EFIAPI digest_ranges(SIGNATURE_SERVICE_PROTOCOL*, const EFI_GUID* algorithm, UINTN count,
                                         const UINT64* addresses, const UINTN* lengths, UINT8* digest) {
    if (++calls == fail_at) return EFI_DEVICE_ERROR;
    return real->DigestRanges(real, algorithm, count, addresses, lengths, digest);
  }
  // The service finds itself through its own interface: every call goes there.
  static EFI_STATUS EFIAPI verify_signed_data(SIGNATURE_SERVICE_PROTOCOL*, const void* data, UINTN size,
                                              const void* trusted, UINTN trusted_size, void** out, UINTN* out_size,
                                              UINT8 operation, UINT32 flags) {
    return real->VerifySignedData(real, data, size, trusted, trusted_size, out, out_size, operation, flags);
  }
  SIGNATURE_SERVICE_PROTOCOL protocol;
  FailingDigest(SIGNATURE_SERVICE_PROTOCOL* service, unsigned n) : protocol(*service) {
    protocol.VerifySignedData = verify_signed_data;
    real = service;
    fail_at = n;
    calls = 0;
    protocol.DigestRanges = digest_ranges;
  }
};

// The signature's SHA-256 digest (call 1) is reused; the next digest the loop
// needs (call 2) fails: the image is refused, not let through unchecked against
// "dbx". No digest is held, so the record carries none.
TEST_F(Verification, AFailedDigestAfterAnAcceptedSignatureRefusesTheImage) {
  put_database(u"db", material().db_ca);
  put_database(u"dbx", sha512_list());
  FailingDigest failing(bench.service.interface(), 2);
  state.setup.service = &failing.protocol;
  EXPECT_EQ(verify(material().signed_a), EFI_ACCESS_DENIED);
  expect_records({{3, Listed::None}});
  EXPECT_EQ(bench.service.open_blocks(), 0u) << "every block had its closing call";
  EXPECT_FALSE(sim::authorizing_db_entry(bench.p).has_value());
}

TEST_F(Verification, AFailedDigestOfAnUnsignedImageRefusesWithoutList) {
  put_database(u"db", sha256_list());
  FailingDigest failing(bench.service.interface(), 1);
  state.setup.service = &failing.protocol;
  EXPECT_EQ(verify(material().image), EFI_ACCESS_DENIED);
  expect_records({{0, Listed::None}});
}

// --- Failing closed: a digest that cannot be computed lets no image run -------

// Where the fault strikes: the Nth DigestRanges call of the verification, or the
// pool allocation that copies the section headers for the Nth digest computed.
enum class Fault { DigestRanges, SectionCopy };

struct FaultCase {
  const char* name;
  const Bytes& (*image)();
  Bytes (*db)();
  Bytes (*dbx)();
  Fault fault;
  unsigned nth;
  uint8_t audit;
  EFI_STATUS status;
  std::vector<Record> records;
};

const FaultCase kFaults[] = {
    // The signature's SHA-256 digest is the first; the SHA-384 one, needed for
    // "dbx", fails: the accepted image is refused, with the action so far.
    {"accepted_then_sha384_fails",
     IMAGE(signed_a),
     db_ca,
     sha384_list,
     Fault::DigestRanges,
     2,
     0,
     EFI_ACCESS_DENIED,
     {{3, Listed::None}}},
    {"accepted_then_sha384_copy_fails",
     IMAGE(signed_a),
     db_ca,
     sha384_list,
     Fault::SectionCopy,
     2,
     0,
     EFI_ACCESS_DENIED,
     {{3, Listed::None}}},
    // An unsigned image accepted by its SHA-256 digest in "db" whose SHA-384
    // digest cannot be looked up in "dbx".
    {"digest_in_db_then_sha384_fails",
     IMAGE(image),
     sha256_list,
     sha384_list,
     Fault::DigestRanges,
     2,
     0,
     EFI_ACCESS_DENIED,
     {{2, Listed::None}}},
    // Dual-signed: the revoked signature's digest fails, the good one would accept.
    // The failed block is skipped and the walk goes on to the end of the table
    // (action 3); the refusal carries the SHA-512 digest computed after the loop.
    {"revoked_block_digest_fails",
     IMAGE(dual_r_a),
     db_ca,
     dbx_r,
     Fault::DigestRanges,
     1,
     0,
     EFI_ACCESS_DENIED,
     {{3, Listed::Sha512}}},
    {"revoked_block_copy_fails",
     IMAGE(dual_r_a),
     db_ca,
     dbx_r,
     Fault::SectionCopy,
     1,
     0,
     EFI_ACCESS_DENIED,
     {{3, Listed::Sha512}}},
    {"revoked_block_digest_fails_audit2",
     IMAGE(dual_r_a),
     db_ca,
     dbx_r,
     Fault::DigestRanges,
     1,
     2,
     EFI_ACCESS_DENIED,
     {{3, Listed::Sha512}}},
    // Audit mode still runs the image, but records the refusal and publishes no
    // authorizing entry: the failed block's signature is never taken as accepted.
    {"revoked_block_digest_fails_audit1",
     IMAGE(dual_r_a),
     db_ca,
     dbx_r,
     Fault::DigestRanges,
     1,
     1,
     EFI_SUCCESS,
     {{9, Listed::Signer}, {11, Listed::Sha256}, {11, Listed::Sha384}, {11, Listed::Sha512}}},
    {"accepted_then_sha384_fails_audit1",
     IMAGE(signed_a),
     db_ca,
     sha384_list,
     Fault::DigestRanges,
     2,
     1,
     EFI_SUCCESS,
     {{10, Listed::Signer}, {11, Listed::Sha256}, {11, Listed::None}}},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FailsClosed : public Verification, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FailsClosed, RefusesTheImage) {
  const FaultCase& c = GetParam();
  put_database(u"db", c.db());
  put_database(u"dbx", c.dbx());
  put_audit(c.audit);
  std::optional<FailingDigest> failing;
  if (c.fault == Fault::DigestRanges) {
    failing.emplace(bench.service.interface(), c.nth);
    state.setup.service = &failing->protocol;
  } else {
    bench.p.pool.fail_nth(section_copy_allocation(c.image(), c.nth));
  }
  EXPECT_EQ(sim::status_name(verify(c.image())), sim::status_name(c.status));
  bench.p.pool.fail_nth(0);
  expect_records(c.records);
  EXPECT_FALSE(sim::authorizing_db_entry(bench.p).has_value());
}

INSTANTIATE_TEST_SUITE_P(Cases, FailsClosed, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Whatever single allocation or DigestRanges call fails, an image of the
// refusal table that is refused without the fault stays refused.
class RefusalSurvivesAnyFault : public Verification,
                                public ::testing::WithParamInterface<std::tuple<TableCase, int>> {};

TEST_P(RefusalSurvivesAnyFault, OfThePoolOrTheDigest) {
  const auto& [c, audit] = GetParam();
  if (c.enforced.status == EFI_SUCCESS) return;
  if (Bytes db = c.db(); !db.empty()) put_database(u"db", db);
  if (Bytes dbx = c.dbx(); !dbx.empty()) put_database(u"dbx", dbx);
  put_audit(static_cast<uint8_t>(audit));
  const Bytes& image = c.image();
  const auto allocations_before = bench.p.pool.allocations();
  ASSERT_EQ(verify(image), EFI_ACCESS_DENIED);
  const auto allocations = bench.p.pool.allocations() - allocations_before;
  size_t digests = 0;
  for (const auto& call : bench.service.calls)
    digests += call.operation == sim::crypto::SignatureService::kDigestRangesCall;
  forget_tables();
  for (unsigned long long n = 1; n <= allocations; ++n) {
    bench.p.pool.fail_nth(n);
    EXPECT_EQ(sim::status_name(verify(image)), "EFI_ACCESS_DENIED") << "allocation " << n;
    bench.p.pool.fail_nth(0);
    forget_tables();
  }
  for (unsigned n = 1; n <= digests; ++n) {
    FailingDigest failing(bench.service.interface(), n);
    state.setup.service = &failing.protocol;
    EXPECT_EQ(sim::status_name(verify(image)), "EFI_ACCESS_DENIED") << "DigestRanges call " << n;
    forget_tables();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusalSurvivesAnyFault,
                         ::testing::Combine(::testing::ValuesIn(kTable, kTable + kTableSize), ::testing::Values(0, 2)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_audit" +
                                  std::to_string(std::get<1>(info.param));
                         });

// --- Policy by origin ---------------------------------------------------------

struct OriginCase {
  const char* name;
  bool verified;
};

class OriginPolicy : public Verification, public ::testing::WithParamInterface<OriginCase> {
 protected:
  Bytes path_for(const std::string& origin) {
    if (origin == "fixed") return Disk::image_path();
    if (origin == "removable") {
      sim::install_block_device(bench.p, sim::PathBuilder().pci_root().pci(0x14, 0).usb(3, 0).end(), true);
      return sim::PathBuilder().pci_root().pci(0x14, 0).usb(3, 0).file(u"\\a.efi").end();
    }
    if (origin == "option_rom") {
      sim::install_pci_io(bench.p, sim::PathBuilder().pci_root().pci(2, 0).end(), 0);
      return sim::PathBuilder().pci_root().pci(2, 0).offset_range(0, 0xFFFF).end();
    }
    if (origin == "firmware") {
      static constexpr EFI_GUID kLoadFile = {
          0x5023B95C, 0xDB26, 0x429B, {0xA6, 0x48, 0xBD, 0x47, 0x66, 0x4C, 0x80, 0x12}};
      sim::install_load_file(bench.p, sim::PathBuilder().vendor_media(kLoadFile).end());
      return sim::PathBuilder().vendor_media(kLoadFile).end();
    }
    return sim::PathBuilder().pci_root().pci(9, 0).end();  // no rule recognises it
  }
};

TEST_P(OriginPolicy, EveryOriginButTheFirmwareIsVerified) {
  const OriginCase& c = GetParam();
  put_database(u"db", material().db_ca);
  put_audit(0);
  file = path_for(c.name);
  const EFI_STATUS status = verify(material().image);
  if (!c.verified) {
    EXPECT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(bench.p.calls.count("GetVariable", "AuditMode"), 0u) << "policy 0 reads nothing";
    EXPECT_TRUE(records().empty());
    return;
  }
  EXPECT_EQ(status, EFI_ACCESS_DENIED);
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].device_path, file);
  expect_list(records()[0], Listed::Sha512);
}

INSTANTIATE_TEST_SUITE_P(Origins, OriginPolicy,
                         ::testing::Values(OriginCase{"firmware", false}, OriginCase{"option_rom", true},
                                           OriginCase{"removable", true}, OriginCase{"fixed", true},
                                           OriginCase{"unknown", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The mend, both ways, and audit mode's records ----------------------------

struct MendCase {
  const char* name;
  const Bytes& (*image)();
  Bytes (*db)();
  Bytes (*dbx)();
};

const MendCase kMend[] = {
    {"dual_signed_first_signer_revoked", IMAGE(dual_r_a), db_ca, dbx_r},
    {"sha256_in_dbx_sha384_in_db", IMAGE(image), sha384_list, sha256_list},
};

class DbxIsFinal : public Verification, public ::testing::WithParamInterface<std::tuple<MendCase, int>> {};

// Audit flags 0, 2 and 255 refuse; audit mode proper (1) runs every image.
TEST_P(DbxIsFinal, UnlessInAuditMode) {
  const auto& [c, audit] = GetParam();
  put_database(u"db", c.db());
  put_database(u"dbx", c.dbx());
  put_audit(static_cast<uint8_t>(audit));
  EXPECT_EQ(sim::status_name(verify(c.image())), audit == 1 ? "EFI_SUCCESS" : "EFI_ACCESS_DENIED");
  if (audit != 1) {
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].action, 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DbxIsFinal,
                         ::testing::Combine(::testing::ValuesIn(kMend), ::testing::Values(0, 1, 2, 255)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_audit" +
                                  std::to_string(std::get<1>(info.param));
                         });

TEST_F(Verification, AuditModeRecordsEveryDigestOfAnUnsignedImage) {
  put_database(u"db", material().db_ca);
  put_audit(1);
  EXPECT_EQ(verify(material().image), EFI_SUCCESS);
  // The refusal itself would repeat the SHA-512 record, so it is not added.
  expect_records({{8, Listed::Sha256}, {8, Listed::Sha384}, {8, Listed::Sha512}});
}

TEST_F(Verification, AuditModeRecordsTheSignerAndTheDigestsOfAnAcceptedImage) {
  put_database(u"db", material().db_ca);
  put_audit(1);
  EXPECT_EQ(verify(material().signed_a), EFI_SUCCESS);
  expect_records({{10, Listed::Signer}, {11, Listed::Sha256}, {11, Listed::Sha384}, {11, Listed::Sha512}});
}

TEST_F(Verification, AuditModeLetsALaterSignatureAcceptARevokedOne) {
  put_database(u"db", material().db_ca);
  put_database(u"dbx", material().dbx_r);
  put_audit(1);
  EXPECT_EQ(verify(material().dual_r_a), EFI_SUCCESS);
  // Signer 2 is refused (9), signer 1 accepted (10); the digests keep the "dbx" action 4.
  expect_records(
      {{9, Listed::Signer2}, {10, Listed::Signer}, {12, Listed::Sha256}, {12, Listed::Sha384}, {12, Listed::Sha512}});
  EXPECT_EQ(state.context.db_entry_offset, 0u);
}

TEST_F(Verification, OutOfMemoryForTheRefusalListLeavesTheRecordWithoutIt) {
  put_database(u"db", material().db_ca);
  put_audit(0);
  bench.load(material().image);
  // Count the allocations of a normal run, then fail the one before the record.
  const auto before = bench.p.pool.allocations();
  ASSERT_EQ(verify(material().image), EFI_ACCESS_DENIED);
  const auto used = bench.p.pool.allocations() - before;
  ASSERT_GE(used, 2u);
  bench.p.config_tables.install(EFI_IMAGE_SECURITY_DATABASE_GUID, nullptr);
  for (auto [ptr, block] : bench.p.pool.blocks())
    if (block.type == EfiRuntimeServicesData) bench.p.pool.free(const_cast<void*>(ptr));
  for (unsigned long long n = 1; n <= used; ++n) {
    bench.p.pool.fail_nth(n);
    EXPECT_EQ(verify(material().image), EFI_ACCESS_DENIED) << "allocation " << n;
    bench.p.pool.fail_nth(0);
  }
}

// --- Overstated reads ----------------------------------------------------------
// A GetVariable that reports more bytes than the buffer it was given: the handler
// takes the read as failed, exactly as a variable that cannot be read, and never
// reads past its buffer (AddressSanitizer watches every case).

struct OverstatedCase {
  const char* name;
  const char16_t* variable;
  const Bytes& (*image)();
};

class OverstatedRead : public Verification, public ::testing::WithParamInterface<OverstatedCase> {};

TEST_P(OverstatedRead, ActsAsAnUnreadableVariable) {
  const OverstatedCase& c = GetParam();
  put_database(u"db", material().db_ca);
  put_database(u"dbx", material().dbx_r);
  put_audit(0);
  bench.p.variables.fail_get(c.variable, EFI_DEVICE_ERROR);
  const EFI_STATUS unreadable = verify(c.image());
  const auto unreadable_records = records();
  forget_tables();
  bench.p.variables.fail_get(c.variable, EFI_SUCCESS);

  test_support::OverstatedVariable overstated(bench.p, c.variable);
  EXPECT_EQ(verify(c.image()), unreadable);
  EXPECT_GE(overstated.overstated(), 1u);
  const auto got = records();
  ASSERT_EQ(got.size(), unreadable_records.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].action, unreadable_records[i].action) << "record " << i;
    EXPECT_EQ(got[i].signature_list, unreadable_records[i].signature_list) << "record " << i;
  }
}

const Bytes& signed_accepted() { return material().signed_a; }
const Bytes& signed_revoked() { return material().signed_r; }
const Bytes& unsigned_image() { return material().image; }

INSTANTIATE_TEST_SUITE_P(Reads, OverstatedRead,
                         ::testing::Values(OverstatedCase{"db_signed", u"db", signed_accepted},
                                           OverstatedCase{"db_unsigned", u"db", unsigned_image},
                                           OverstatedCase{"dbx_signed", u"dbx", signed_accepted},
                                           OverstatedCase{"dbx_revoked", u"dbx", signed_revoked},
                                           OverstatedCase{"audit_mode_revoked", u"AuditMode", signed_revoked},
                                           OverstatedCase{"audit_mode_unsigned", u"AuditMode", unsigned_image}),
                         [](const ::testing::TestParamInfo<OverstatedCase>& info) { return info.param.name; });

}  // namespace
