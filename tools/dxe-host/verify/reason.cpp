// The words follow the driver's refusal record: its action (image execution
// action values, without the INITIALIZED flag that audit records carry) and
// whether it carries a digest. In audit mode the record read is the last one the
// image left, the finding the driver had reached at the end.
#include "tools/dxe-host/verify/reason.h"

#include "common/uefi/image_execution_info.h"
#include "common/uefi/signature.h"
#include "tools/dxe-host/verify/verify_image_update.h"

namespace dxe_host {
namespace {

bool any_digest_listed(const std::vector<uint8_t>& database, const Judgement& j) {
  if (database.empty()) return false;
  for (const auto& [type, digest] : j.raw_digests)
    if (lists_hold_digest(database, *type, digest)) return true;
  return false;
}

UINT32 finding(UINT32 action) { return action & ~static_cast<UINT32>(EFI_IMAGE_EXECUTION_INITIALIZED); }

bool carries_digest(const sim::ExecutionRecord& r) {
  return !r.signature_list.empty() && !guid_equal(r.signature_type, EFI_CERT_X509_GUID);
}

// The record that says how the verification ended.
const sim::ExecutionRecord* last_record(const Judgement& j) {
  if (!j.records.empty()) return &j.records.back();
  return j.earlier ? &*j.earlier : nullptr;
}

// A "dbx" hit: a finding of EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND in an audit
// record, or a refusal with EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED that carries the
// digest a hit stopped at (a complete digest loop leaves the SHA-512 one).
bool dbx_hit(const Judgement& j, const sim::ExecutionRecord& last) {
  for (const sim::ExecutionRecord& r : j.records)
    if (finding(r.action) == EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND) return true;
  return finding(last.action) == EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED && carries_digest(last) &&
         !guid_equal(last.signature_type, EFI_CERT_SHA512_GUID);
}

// What the record says went wrong; empty without one.
std::string refusal_words(const Judgement& j, const JudgedUnder& w) {
  const sim::ExecutionRecord* last = last_record(j);
  if (last == nullptr) return "";
  const UINT32 action = finding(last->action);
  if (action == EFI_IMAGE_EXECUTION_POLICY_FAILED) return "no signature service";
  const bool in_dbx = any_digest_listed(w.dbx, j);
  if (in_dbx || dbx_hit(j, *last)) return in_dbx ? "digest in dbx" : "signer revoked in dbx";
  switch (action) {
    case EFI_IMAGE_EXECUTION_AUTH_UNTESTED: return carries_digest(*last) ? "unsigned" : "malformed headers";
    case EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED: return "malformed certificate table";
    default: return carries_digest(*last) ? "no db entry authorizes it" : "digest cannot be computed";
  }
}

bool is_dbx_finding(const std::string& words) { return words == "digest in dbx" || words == "signer revoked in dbx"; }

}  // namespace

std::string reason_words(const Judgement& j, const JudgedUnder& w) {
  const std::string refusal = refusal_words(j, w);
  if (EFI_ERROR(j.status)) return refusal.empty() ? "refused without a record" : refusal;
  if (j.records.empty() && j.digests.empty() && !j.authorizing)
    return "not verified (firmware volume origin, or Secure Boot off and not in audit mode)";
  // Audit mode: every image runs; a "dbx" finding is named before an acceptance.
  if (!is_dbx_finding(refusal)) {
    if (j.authorizing) return "a db signer authorizes it";
    if (any_digest_listed(w.db, j)) return "digest in db";
  }
  return "audit mode lets it run (" + refusal + ")";
}

}  // namespace dxe_host
