#include "tests/verify/handler_cases.h"

#include "common/uefi/signature.h"
#include "tests/verify/support.h"

namespace verify_test {

const Material& material() {
  static const Material m = [] {
    Material m;
    m.image = read_file(fixture("image.efi"));
    m.signed_a = sign(m.image, "-certs signer.crt -key signer.key -h sha256");
    m.signed_r = sign(m.image, "-certs signer2.crt -key signer2.key -h sha256");
    m.signed_u = sign(m.image, "-certs other-ca.crt -key other-ca.key -h sha256");
    const Bytes a = certificate_entries(m.signed_a).at(0);
    const Bytes r = certificate_entries(m.signed_r).at(0);
    m.dual_r_a = with_certificate_entries(m.image, {r, a});
    m.dual_a_r = with_certificate_entries(m.image, {a, r});
    m.a_then_malformed = with_certificate_entries(m.image, {a, {8, 0, 0, 0, 0, 2, 2, 0}});
    m.table_past_end = with_longer_certificate_table(m.signed_a, 8);
    m.bad_machine = m.image;
    put16(m.bad_machine, pe_offset(m.image) + 4, 0x0200);
    m.te = m.image;
    m.te[0] = 'V';
    m.te[1] = 'Z';
    PeSpec many;
    many.size_of_headers = 0x800;
    many.sections.clear();
    for (uint32_t i = 0; i < 25; ++i) many.sections.push_back({0x1000 * (i + 1), 0x10, 0x800 + 0x10 * i, 0x10});
    m.signed_many_sections = with_certificate_entries(make_pe(many), {a});
    m.db_ca = cert_list("ca.crt");
    m.dbx_r = cert_list("signer2.crt");
    m.signer_der = read_file(fixture("signer.der"));
    m.signer2_der = read_file(fixture("signer2.der"));
    m.sha256 = efitools_hash(m.image);
    m.sha384 = osslsigncode_digest(sign(m.image, "-certs signer.crt -key signer.key -h sha384"));
    m.sha512 = osslsigncode_digest(sign(m.image, "-certs signer.crt -key signer.key -h sha512"));
    return m;
  }();
  return m;
}

Bytes sha256_list() { return one_entry_list(EFI_CERT_SHA256_GUID, material().sha256); }
Bytes sha384_list() { return one_entry_list(EFI_CERT_SHA384_GUID, material().sha384); }
Bytes sha512_list() { return one_entry_list(EFI_CERT_SHA512_GUID, material().sha512); }

namespace {

const Outcome kRuns = {EFI_SUCCESS, 0, Listed::None};

Bytes db_ca_and_sha256() { return joined(material().db_ca, sha256_list()); }
Bytes other_sha256_list() { return one_entry_list(EFI_CERT_SHA256_GUID, Bytes(32, 0x5A)); }
Bytes sha1_list_then_ca() { return joined(one_entry_list(EFI_CERT_SHA1_GUID, Bytes(20, 0x11)), material().db_ca); }

}  // namespace

const TableCase kTable[] = {
    {"unsigned_not_in_db",
     IMAGE(image),
     db_ca,
     none,
     {EFI_ACCESS_DENIED, 0, Listed::Sha512},
     {},
     "unsigned",
     "audit mode lets it run (unsigned)"},
    {"unsigned_sha256_in_db", IMAGE(image), sha256_list, none, kRuns, {}, "digest in db", "digest in db"},
    {"signed_accepted_by_db",
     IMAGE(signed_a),
     db_ca,
     none,
     kRuns,
     {},
     "a db signer authorizes it",
     "a db signer authorizes it"},
    {"signed_by_stranger",
     IMAGE(signed_u),
     db_ca,
     none,
     {EFI_ACCESS_DENIED, 3, Listed::Sha512},
     {},
     "no db entry authorizes it",
     "audit mode lets it run (no db entry authorizes it)"},
    {"signed_empty_db",
     IMAGE(signed_a),
     none,
     none,
     {EFI_ACCESS_DENIED, 3, Listed::Sha512},
     {},
     "no db entry authorizes it",
     "audit mode lets it run (no db entry authorizes it)"},
    {"signer_in_dbx",
     IMAGE(signed_r),
     db_ca,
     dbx_r,
     {EFI_ACCESS_DENIED, 1, Listed::Sha256},
     {},
     "signer revoked in dbx",
     "audit mode lets it run (signer revoked in dbx)"},
    {"accepted_but_sha384_in_dbx",
     IMAGE(signed_a),
     db_ca,
     sha384_list,
     {EFI_ACCESS_DENIED, 1, Listed::Sha384},
     Outcome{EFI_ACCESS_DENIED, 1, Listed::Sha512},
     "digest in dbx",
     "audit mode lets it run (digest in dbx)"},
    {"unsigned_sha256_in_db_and_dbx",
     IMAGE(image),
     sha256_list,
     sha256_list,
     {EFI_ACCESS_DENIED, 1, Listed::Sha256},
     Outcome{EFI_ACCESS_DENIED, 1, Listed::Sha512},
     "digest in dbx",
     "audit mode lets it run (digest in dbx)"},
    {"walk_stopped_early",
     IMAGE(a_then_malformed),
     db_ca,
     none,
     {EFI_ACCESS_DENIED, 1, Listed::Sha512},
     {},
     "malformed certificate table",
     "audit mode lets it run (malformed certificate table)"},
    {"walk_stopped_early_digest_in_db",
     IMAGE(a_then_malformed),
     db_ca_and_sha256,
     none,
     kRuns,
     {},
     "a db signer authorizes it",
     "a db signer authorizes it"},
    // Header validation reads the table's last byte, so a table past the end of
    // the image is refused there, with action 0, before the table is looked at.
    {"table_past_end",
     IMAGE(table_past_end),
     db_ca,
     none,
     {EFI_ACCESS_DENIED, 0, Listed::None},
     {},
     "malformed headers",
     "malformed headers"},
    {"bad_machine",
     IMAGE(bad_machine),
     db_ca,
     none,
     {EFI_ACCESS_DENIED, 0, Listed::None},
     {},
     "malformed headers",
     "malformed headers"},
    {"te_image",
     IMAGE(te),
     db_ca,
     none,
     {EFI_ACCESS_DENIED, 0, Listed::None},
     {},
     "malformed headers",
     "malformed headers"},
    // The mend: with any audit flag but 1, a "dbx" hit is final.
    {"dual_revoked_then_accepted",
     IMAGE(dual_r_a),
     db_ca,
     dbx_r,
     {EFI_ACCESS_DENIED, 1, Listed::Sha256},
     {},
     "signer revoked in dbx",
     "audit mode lets it run (signer revoked in dbx)"},
    {"dual_accepted_then_revoked",
     IMAGE(dual_a_r),
     db_ca,
     dbx_r,
     {EFI_ACCESS_DENIED, 1, Listed::Sha256},
     {},
     "signer revoked in dbx",
     "audit mode lets it run (signer revoked in dbx)"},
    {"sha256_in_dbx_sha384_in_db",
     IMAGE(image),
     sha384_list,
     sha256_list,
     {EFI_ACCESS_DENIED, 1, Listed::Sha256},
     Outcome{EFI_ACCESS_DENIED, 1, Listed::Sha512},
     "digest in dbx",
     "audit mode lets it run (digest in dbx)"},
    // A db that cannot authorize a signed image: the record says the walk reached
    // the end of the table (action 3), whatever the db holds.
    {"signed_db_of_other_digests",
     IMAGE(signed_a),
     other_sha256_list,
     none,
     {EFI_ACCESS_DENIED, 3, Listed::Sha512},
     {},
     "no db entry authorizes it",
     "audit mode lets it run (no db entry authorizes it)"},
    {"signed_db_sha1_list_first",
     IMAGE(signed_a),
     sha1_list_then_ca,
     none,
     {EFI_ACCESS_DENIED, 3, Listed::Sha512},
     {},
     "no db entry authorizes it",
     "audit mode lets it run (no db entry authorizes it)"},
    // A signed image whose digest can never be computed: the walk reaches the end
    // of the table (action 3), the digest loop fails at once (no list).
    {"signed_digest_never_computable",
     IMAGE(signed_many_sections),
     db_ca,
     none,
     {EFI_ACCESS_DENIED, 3, Listed::None},
     {},
     "digest cannot be computed",
     "audit mode lets it run (digest cannot be computed)"},
};

const size_t kTableSize = sizeof(kTable) / sizeof(kTable[0]);

}  // namespace verify_test
