// Authenticode digests of the image held in the verification context: the
// ranges that are hashed, and the digest in the algorithm a signature names.
#pragma once

#include "common/uefi/base.h"

namespace security::verify {

constexpr UINTN kMaxDigestRanges = 28;

// Two parallel tables filled from entry 0.
struct DigestRanges {
  UINT64 address[kMaxDigestRanges];
  UINTN length[kMaxDigestRanges];
  UINTN count;
};

// The Authenticode ranges of an image whose NT headers are at pe_header_offset:
// everything but the CheckSum field, the certificate-table directory entry and the
// last certificate-table-size bytes of the file, sections in file order. Every
// range lies inside the image. False when the image cannot be hashed.
BOOLEAN build_digest_ranges(const UINT8* image, UINTN image_size, UINT32 pe_header_offset, DigestRanges* ranges);

// Digest of the context's image in algorithm index 0-3, through the signature
// service; the context keeps the algorithm, size and type even on failure.
BOOLEAN digest_by_algorithm(UINT32 index);

// The image digest in the algorithm the signed data uses (asked of the service).
// When that digest cannot be computed the context holds no digest (index none).
EFI_STATUS signed_data_digest(const void* signed_data, UINTN signed_data_size);

}  // namespace security::verify
