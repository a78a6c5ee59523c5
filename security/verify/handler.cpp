// The image verification handler and its policy: origin, Secure Boot and audit
// state, the signatures of the certificate table against "dbx" and "db", then
// the image digests, and the record of every refusal.
#include "security/verify/handler.h"

#include "common/device_path_text.h"
#include "common/efi/byte_view.h"
#include "common/efi/pool.h"
#include "common/efi/variable.h"
#include "common/platform.h"
#include "common/uefi/image_execution_info.h"
#include "common/uefi/pe_image.h"
#include "security/origin.h"
#include "security/verify/authenticode.h"
#include "security/verify/database.h"
#include "security/verify/entry_points.h"
#include "security/verify/pecoff.h"
#include "security/verify/records.h"
#include "security/verify/setup.h"
#include "security/verify/state.h"

namespace security::verify {

namespace {

constexpr UINT8 kAuditEnforce = 0;
constexpr UINT8 kAuditMode = 1;

// One verification in progress, with what it hands down: the module-wide
// verification context and the signature service.
struct Verification {
  Verification(Context& verification_context, SIGNATURE_SERVICE_PROTOCOL* signature_service,
               const EFI_DEVICE_PATH_PROTOCOL* image_file, UINT8 audit_flag)
      : context(verification_context), service(signature_service), file(image_file), audit(audit_flag) {}

  Context& context;
  SIGNATURE_SERVICE_PROTOCOL* service;
  const EFI_DEVICE_PATH_PROTOCOL* file;
  efi::PoolPtr<CHAR16> name;       // text form of the device path
  efi::PoolPtr<void> digest_list;  // signature list of the current digest
  UINTN digest_list_size = 0;
  UINT8 audit;
  EFI_STATUS verdict = EFI_ACCESS_DENIED;
  UINT32 action = 0;
  UINT32 action_flags = 0;  // EFI_IMAGE_EXECUTION_INITIALIZED once an audit record is made
  // A "dbx" hit that no later "db" acceptance undoes (every audit flag but 1).
  bool forbidden = false;
  // A digest that was needed and could not be computed: the image is refused,
  // whatever else accepts it, and no acceptance is looked for.
  bool digest_failed = false;
  // The digest algorithms (bit 1 << index) whose lookup in "dbx" / "db" can hit.
  UINT32 dbx_can_hit = 0;
  UINT32 db_can_hit = 0;
};

// Any error, a missing variable or one of another size, reads as 0.
UINT8 read_audit_flag() {
  UINT8 flag = 0;
  if (EFI_ERROR(efi::read_fixed_variable(u"AuditMode", EFI_GLOBAL_VARIABLE, &flag))) return 0;
  return flag;
}

[[nodiscard]] bool audit_mode(const Verification& v) { return v.audit == kAuditMode; }
[[nodiscard]] bool enforcing(const Verification& v) { return v.audit == kAuditEnforce; }
UINT32 recorded_action(const Verification& v) { return v.action | v.action_flags; }

void note_forbidden(Verification& v) {
  v.verdict = EFI_ACCESS_DENIED;
  v.action = EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND;
  v.forbidden = !audit_mode(v);
}

[[nodiscard]] bool may_accept(const Verification& v) {
  return v.verdict == EFI_ACCESS_DENIED && !v.forbidden && !v.digest_failed;
}

// Fails closed: without the digest the image cannot be checked against "dbx".
void note_digest_failed(Verification& v) {
  v.verdict = EFI_ACCESS_DENIED;
  v.digest_failed = true;
}

// The closing call only lets the service release what it kept: its result says nothing.
void close_signed_data(const Verification& v, const void* data, UINTN size) {
  (void)v.service->VerifySignedData(v.service, data, size, nullptr, 0, nullptr, nullptr, SIGNATURE_OP_CLOSE,
                                    SIGNATURE_FLAGS_NONE);
}

void record_audit_list(const Verification& v, const void* data, UINTN size, UINT8 operation, UINT32 action) {
  void* list = nullptr;
  UINTN list_size = 0;
  const EFI_STATUS status = v.service->VerifySignedData(v.service, data, size, nullptr, 0, &list, &list_size, operation,
                                                        SIGNATURE_FLAGS_IMAGE_SIGNATURE);
  if (EFI_ERROR(status) || list == nullptr || list_size == 0) return;
  record_certificate_list(list, list_size, action, v.name.get(), v.file);
  platform::free_pool(list);
}

void record_audit_certificates(const Verification& v, const void* data, UINTN size) {
  constexpr UINT32 failed = EFI_IMAGE_EXECUTION_INITIALIZED | EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED;
  constexpr UINT32 passed = EFI_IMAGE_EXECUTION_INITIALIZED | EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED;
  record_audit_list(v, data, size, SIGNATURE_OP_OTHER_CERTS, failed);
  record_audit_list(v, data, size, SIGNATURE_OP_SIGNER_CHAIN, v.verdict == EFI_SUCCESS ? passed : failed);
}

// One signed-data block; false when a "dbx" hit ends the walk outside audit mode.
[[nodiscard]] bool check_signed_data(Verification& v, const void* data, UINTN size) {
  const SignedDigest digest = signed_data_digest(v.context, v.service, data, size);
  // A block that names no supported algorithm is skipped (no closing call).
  if (digest == SignedDigest::kNoAlgorithm) return true;
  // A block whose digest cannot be computed is skipped too, but the image can no
  // longer be accepted: the walk goes on, so that the record still says how it
  // ended (action 3 at the end of the table, 1 when it stopped early).
  if (digest == SignedDigest::kFailed) {
    note_digest_failed(v);
    return true;
  }
  if (database_check(v.context, v.service, data, size, u"dbx", SIGNATURE_OP_DBX)) {
    note_forbidden(v);
    if (enforcing(v)) return false;
  } else if (may_accept(v) && database_check(v.context, v.service, data, size, u"db", SIGNATURE_OP_DB)) {
    v.verdict = EFI_SUCCESS;
  }
  if (audit_mode(v)) record_audit_certificates(v, data, size);
  close_signed_data(v, data, size);
  return true;
}

enum class Next { DigestLoop, Conclude };

Next check_signatures(Verification& v, const DataDirectory& table) {
  v.action = EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED;
  CertificateWalk walk(v.context.image, v.context.image_size, table.address, table.size);
  const UINT8* data = nullptr;
  UINTN size = 0;
  while (walk.next(&data, &size))
    if (!check_signed_data(v, data, size)) break;
  if (v.action == EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND) return audit_mode(v) ? Next::DigestLoop : Next::Conclude;
  if (walk.complete())
    v.action = EFI_IMAGE_EXECUTION_AUTH_SIG_NOT_FOUND;
  else
    v.verdict = EFI_ACCESS_DENIED;
  return Next::DigestLoop;
}

void record_audit_digest(Verification& v) {
  void* list = nullptr;
  UINTN list_size = 0;
  if (EFI_ERROR(build_digest_signature_list(v.context, &list, &list_size))) return;
  v.action_flags = EFI_IMAGE_EXECUTION_INITIALIZED;
  record_image_execution(recorded_action(v), v.name.get(), v.file, list, list_size);
  platform::free_pool(list);
}

// Which digests the lookups can match, read once before the loop. Audit mode
// records every digest, so it computes them all.
void find_digests_that_can_hit(Verification& v) {
  constexpr UINT32 kEvery = (1u << kDigestSha256) | (1u << kDigestSha384) | (1u << kDigestSha512);
  if (audit_mode(v) || state.every_digest) {
    v.dbx_can_hit = v.db_can_hit = kEvery;
    return;
  }
  v.dbx_can_hit = digest_lookups_that_can_hit(u"dbx");
  // "db" is only looked at while nothing has accepted the image, and nothing in
  // the loop can make that so again once it is not.
  v.db_can_hit = may_accept(v) ? digest_lookups_that_can_hit(u"db") : 0;
}

// A digest is computed only when one of its lookups can change the outcome.
[[nodiscard]] bool digest_needed(const Verification& v, UINT32 algorithm) {
  const UINT32 bit = 1u << algorithm;
  return (v.dbx_can_hit & bit) != 0 || (may_accept(v) && (v.db_can_hit & bit) != 0);
}

enum class DigestStep { Next, Stop, Failed };

// Looks up one digest in "dbx", then in "db".
DigestStep check_digest(Verification& v, UINT32 algorithm) {
  if (!digest_needed(v, algorithm)) return DigestStep::Next;
  if (!hold_digest(v.context, v.service, algorithm)) return DigestStep::Failed;
  if (digest_lookup(v.context, u"dbx")) {
    note_forbidden(v);
    if (enforcing(v)) return DigestStep::Stop;
  } else if (may_accept(v) && digest_lookup(v.context, u"db")) {
    v.verdict = EFI_SUCCESS;
    v.action = EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED;
  }
  if (audit_mode(v)) record_audit_digest(v);
  return DigestStep::Next;
}

// The SHA-256, SHA-384 and SHA-512 digests. After a complete loop a refusal
// carries the SHA-512 digest, computed here when the loop could skip it.
void run_digest_loop(Verification& v) {
  find_digests_that_can_hit(v);
  for (UINT32 algorithm = kDigestSha256; algorithm <= kDigestSha512; ++algorithm) {
    const DigestStep step = check_digest(v, algorithm);
    if (step == DigestStep::Failed) {
      note_digest_failed(v);
      return;
    }
    if (step == DigestStep::Stop) return;
  }
  if (v.verdict != EFI_SUCCESS)
    (void)hold_digest(v.context, v.service, kDigestSha512);  // none held when it fails: no list
}

void keep_refused_digest(Verification& v) {
  if (v.verdict == EFI_SUCCESS) return;
  if ((v.action & EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND) != 0) v.action = EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED;
  // A list that cannot be built leaves the record without one.
  if (v.context.digest_size != 0)
    (void)build_digest_signature_list(v.context, v.digest_list.out(), &v.digest_list_size);
}

[[nodiscard]] EFI_STATUS refuse(const Verification& v) {
  record_image_execution(recorded_action(v), v.name.get(), v.file, v.digest_list.get(), v.digest_list_size);
  return EFI_ACCESS_DENIED;
}

[[nodiscard]] EFI_STATUS accept(Verification& v) {
  publish_authorizing_entry(v.context);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS conclude(Verification& v) { return v.verdict == EFI_SUCCESS ? accept(v) : refuse(v); }

// Header validation through the bounded reader: the one decoding of the headers,
// kept in the context for everything after it.
[[nodiscard]] bool headers_are_valid(Verification& v, void* image) {
  ImageInfo info = {};
  info.read = read_verified_image;
  info.handle = image;
  return !EFI_ERROR(validate_headers(&info, &v.context.headers));
}

[[nodiscard]] EFI_STATUS verify_image(Verification& v, void* file_buffer, UINTN file_size) {
  if (v.service == nullptr || file_buffer == nullptr) {
    v.action = EFI_IMAGE_EXECUTION_INITIALIZED | EFI_IMAGE_EXECUTION_POLICY_FAILED;
    return refuse(v);
  }
  v.context.image = static_cast<const UINT8*>(file_buffer);
  v.context.image_size = file_size;
  // Validation has read the 64-byte DOS header and, at the PE header offset, the
  // whole NT headers: a PE layout means the "PE" signature is there and the 248
  // bytes the handler needs lie inside the image. A TE image is refused here.
  if (!headers_are_valid(v, file_buffer) || file_size < 64 || !is_pe(v.context.headers)) return refuse(v);

  const DataDirectory& table = v.context.headers.certificate_table;
  if (table.size != 0) {
    if (static_cast<UINT64>(table.address) + table.size > file_size) {
      v.action = EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED;
      return refuse(v);
    }
    if (check_signatures(v, table) == Next::Conclude) {
      keep_refused_digest(v);
      return conclude(v);
    }
  }
  run_digest_loop(v);
  keep_refused_digest(v);
  return conclude(v);
}

// Every call starts with no digest and no authorizing "db" entry: an entry left
// by a refused image must not be published for a later image that no "db"
// certificate verified.
void reset_per_call(Context& context) {
  context.digest_algorithm = kDigestNone;
  context.digest_size = 0;
  context.db_entry_offset = 0;
  context.db_entry_size = 0;
  context.headers = {};
}

}  // namespace

UINT8 policy_for(const EFI_DEVICE_PATH_PROTOCOL* file) {
  const UINT32 origin = file == nullptr ? kOriginUnknown : request_origin(file);
  switch (origin) {
    case kOriginFirmwareVolume: return kPolicyAlwaysRun;
    case kOriginOptionRom: return state.setup.policy[kPolicyOptionRom];
    case kOriginRemovableMedia: return state.setup.policy[kPolicyRemovableMedia];
    case kOriginFixedMedia: return state.setup.policy[kPolicyFixedMedia];
    default: return kPolicyVerify;
  }
}

EFI_STATUS read_verified_image(void* handle, UINTN offset, UINTN* size, void* destination) {
  return bounded_read(handle, state.context.image_size, offset, size, destination);
}

EFI_STATUS image_verification_handler(UINT32, const EFI_DEVICE_PATH_PROTOCOL* file, void* file_buffer, UINTN file_size,
                                      BOOLEAN) {
  Context& context = state.context;
  reset_per_call(context);
  context.audit = 0;
  if (policy_for(file) == kPolicyAlwaysRun) return EFI_SUCCESS;
  Verification v(context, state.setup.service, file, read_audit_flag());
  context.audit = v.audit;
  if (state.setup.secure_boot == 0 && v.audit == 0) return EFI_SUCCESS;
  v.name.reset(device_path::to_text(file, false, true));
  const EFI_STATUS result = verify_image(v, file_buffer, file_size);
  // The digest list, then the name, are freed as v goes out of scope.
  return audit_mode(v) ? EFI_SUCCESS : result;
}

}  // namespace security::verify
