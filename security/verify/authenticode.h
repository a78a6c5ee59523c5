// Authenticode digests of the image held in the verification context: the
// ranges that are hashed, and the digest in the algorithm a signature names.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/signature_service.h"
#include "security/verify/pecoff.h"
#include "security/verify/state.h"

namespace security::verify {

constexpr UINTN kMaxDigestRanges = 28;

// Two parallel tables filled from entry 0.
struct DigestRanges {
  UINT64 address[kMaxDigestRanges];
  UINTN length[kMaxDigestRanges];
  UINTN count;
};

// The Authenticode ranges of a PE32 or PE32+ image with these decoded headers:
// everything but the CheckSum field, the certificate-table directory entry and the
// last certificate-table-size bytes of the file, sections in file order. Every
// range lies inside the image. False when the image cannot be hashed.
[[nodiscard]] BOOLEAN build_digest_ranges(const UINT8* image, UINTN image_size, const ImageHeaders& headers,
                                          DigestRanges* ranges);

// Digest of the context's image in algorithm index 0-3, through the signature
// service; the context keeps the algorithm, size and type even on failure.
[[nodiscard]] BOOLEAN digest_by_algorithm(Context& context, SIGNATURE_SERVICE_PROTOCOL* service, UINT32 index);

// The context holds the digest of algorithm index 0-3: computed unless it is
// already the one held (the image does not change during a verification). False,
// with no digest held (index none), when it cannot be computed.
[[nodiscard]] BOOLEAN hold_digest(Context& context, SIGNATURE_SERVICE_PROTOCOL* service, UINT32 index);

// The signature type GUID (EFI_CERT_SHA*_GUID) of a digest of algorithm index 0-3.
const EFI_GUID& digest_signature_type(UINT32 index);

// What became of the image digest in the algorithm that a signed-data block uses.
enum class SignedDigest {
  kHeld,         // the context holds it
  kNoAlgorithm,  // the service named none, or one outside SHA-1 to SHA-512
  kFailed,       // a supported algorithm whose digest cannot be computed: none held
};

// The algorithm is asked of the service, then the digest held (hold_digest).
[[nodiscard]] SignedDigest signed_data_digest(Context& context, SIGNATURE_SERVICE_PROTOCOL* service,
                                              const void* signed_data, UINTN signed_data_size);

}  // namespace security::verify
