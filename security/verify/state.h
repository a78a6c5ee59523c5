// Module state of Secure Boot verification: the image verification context of
// the one verification in progress, and what the Secure Boot set-up captured.
// Zero at load; tests reset it with `security::verify::state = {};`. Only the
// handler and the set-up touch it: the handler hands the context (and the
// service) to the digest, database and record functions explicitly.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/signature_service.h"
#include "security/verify/pecoff.h"

namespace security::verify {

// Digest algorithm indexes of the context.
constexpr UINT32 kDigestSha1 = 0;
constexpr UINT32 kDigestSha256 = 1;
constexpr UINT32 kDigestSha384 = 2;
constexpr UINT32 kDigestSha512 = 3;
constexpr UINT32 kDigestNone = 4;
constexpr UINTN kMaxDigestSize = 64;

struct Context {
  const UINT8* image;  // the image buffer being verified
  UINTN image_size;
  ImageHeaders headers;          // decoded once by header validation: PE header offset, layout, sections
  UINT32 digest_algorithm;       // kDigest*, kDigestNone when no digest is held
  UINT8 digest[kMaxDigestSize];  // zero beyond digest_size
  EFI_GUID digest_type;          // EFI_CERT_SHA*_GUID of the digest
  UINTN digest_size;             // 20, 32, 48, 64, or 0
  UINT8 audit;                   // the "AuditMode" byte of this call
  INT32 signing_time;            // seconds since 1970-01-01, from a "dbt" time stamp
  UINT32 db_entry_offset;        // authorizing "db" entry: offset of its EFI_SIGNATURE_DATA
  UINT32 db_entry_size;          // and its list's SignatureSize; 0 and 0 for none
};

struct Setup {
  UINT8 secure_boot;                    // nonzero: Secure Boot is enforced
  UINT8 policy[7];                      // bytes 4, 5, 6: option ROM, removable, fixed media policy
  SIGNATURE_SERVICE_PROTOCOL* service;  // the signature service, NULL when absent
};

struct State {
  Context context;
  Setup setup;
  // Tests only: the digest loop computes every digest, also those that no lookup
  // can match, so that its findings can be compared with the skipping loop's.
  bool every_digest;
};

extern constinit State state;

}  // namespace security::verify
