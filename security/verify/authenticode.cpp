#include "security/verify/authenticode.h"

#include "common/bytes.h"
#include "common/efi/byte_view.h"
#include "common/mem.h"
#include "common/platform.h"
#include "common/uefi/pe_image.h"
#include "common/uefi/signature.h"
#include "common/uefi/signature_service.h"
#include "security/verify/state.h"

namespace security::verify {
namespace {

struct Algorithm {
  UINTN size;
  const EFI_GUID* hash;
  const EFI_GUID* type;
};

// The position is the algorithm index kept in the context and also the code the service returns to
// signed_data_digest, so the order must match both.
constexpr Algorithm kAlgorithms[4] = {
    {20, &EFI_HASH_ALGORITHM_SHA1_GUID, &EFI_CERT_SHA1_GUID},
    {32, &EFI_HASH_ALGORITHM_SHA256_GUID, &EFI_CERT_SHA256_GUID},
    {48, &EFI_HASH_ALGORITHM_SHA384_GUID, &EFI_CERT_SHA384_GUID},
    {64, &EFI_HASH_ALGORITHM_SHA512_GUID, &EFI_CERT_SHA512_GUID},
};

constexpr UINT32 kSectionSize = sizeof(EFI_IMAGE_SECTION_HEADER);

// Callers stop at the first false from add, which keeps the unchecked table index in bounds. The
// range that fills the last of the 28 slots also returns false, so a successful build has at most
// 27 ranges.
class RangeBuilder {
 public:
  RangeBuilder(const UINT8* image, UINTN size, DigestRanges* ranges) : image_(image), size_(size), ranges_(ranges) {
    ranges_->count = 0;
  }
  // Appends [offset, offset + length); false for an empty range, one outside the
  // image, or when the table is full.
  bool add(UINT64 offset, UINT64 length) {
    if (length == 0 || !bytes::fits(size_, offset, length)) return false;
    ranges_->address[ranges_->count] = reinterpret_cast<UINT64>(image_ + offset);
    ranges_->length[ranges_->count] = length;
    ++ranges_->count;
    return ranges_->count < kMaxDigestRanges;
  }

 private:
  const UINT8* image_;
  UINTN size_;
  DigestRanges* ranges_;
};

// A failed read clears ok and later calls then skip reading and return 0, so several fields can be
// read in a row and tested once.
UINT32 u32_at(const UINT8* b, UINTN size, UINTN offset, bool* ok) {
  UINT32 v = 0;
  *ok = *ok && bytes::read_u32(b, size, offset, &v);
  return v;
}

// Section headers copied and sorted by PointerToRawData; equal pointers keep
// their table order. NULL when a header lies outside the image or on no memory.
UINT8* sorted_sections(const UINT8* image, UINTN size, UINT64 table, UINT32 count) {
  if (static_cast<UINT64>(count) * kSectionSize > size ||
      !bytes::fits(size, table, static_cast<UINT64>(count) * kSectionSize))
    return nullptr;
  auto* sorted = static_cast<UINT8*>(platform::allocate_zero_pool(count * kSectionSize));
  if (sorted == nullptr) return nullptr;
  constexpr UINT32 raw = offsetof(EFI_IMAGE_SECTION_HEADER, PointerToRawData);
  for (UINT32 i = 0; i < count; ++i) {
    // Every header lies inside the image (checked above) and the copy.
    const UINT8* header = image + table + i * kSectionSize;
    const UINT32 pointer = efi::ByteView(header, kSectionSize).u32_or_zero(raw);
    UINT32 j = i;
    for (; j > 0; --j) {
      const UINT32 before = efi::ByteView(sorted + (j - 1) * kSectionSize, kSectionSize).u32_or_zero(raw);
      if (before <= pointer) break;
      mem::copy(sorted + j * kSectionSize, sorted + (j - 1) * kSectionSize, kSectionSize);
    }
    mem::copy(sorted + j * kSectionSize, header, kSectionSize);
  }
  return sorted;
}

[[nodiscard]] bool add_sections(RangeBuilder& builder, const UINT8* sorted, UINT32 count, UINTN image_size,
                                UINT64* hashed) {
  for (UINT32 i = 0; i < count; ++i) {
    const UINT8* header = sorted + i * kSectionSize;
    bool ok = true;
    const UINT64 raw_size = u32_at(header, kSectionSize, offsetof(EFI_IMAGE_SECTION_HEADER, SizeOfRawData), &ok);
    const UINT64 pointer = u32_at(header, kSectionSize, offsetof(EFI_IMAGE_SECTION_HEADER, PointerToRawData), &ok);
    if (raw_size == 0) continue;
    if (pointer + raw_size > image_size || !builder.add(pointer, raw_size)) return false;
    *hashed += raw_size;
    if (*hashed > image_size) return false;
  }
  return true;
}

}  // namespace

BOOLEAN build_digest_ranges(const UINT8* image, UINTN image_size, const ImageHeaders& headers, DigestRanges* ranges) {
  if (!is_pe(headers)) return FALSE;
  const UINT64 h = headers.pe_header_offset;
  const UINT64 size_of_headers = headers.size_of_headers;
  const UINT64 cert_entry = headers.certificate_entry;
  const UINT32 sections = headers.section_count;

  RangeBuilder builder(image, image_size, ranges);
  const UINT64 after_checksum = h + pe_offsets::kCheckSum + 4;
  if (!builder.add(0, h + pe_offsets::kCheckSum)) return FALSE;
  UINT64 cert_size = 0;
  if (headers.directory_count <= EFI_IMAGE_DIRECTORY_ENTRY_SECURITY) {
    if (size_of_headers <= after_checksum || !builder.add(after_checksum, size_of_headers - after_checksum))
      return FALSE;
  } else {
    const UINT64 after_entry = cert_entry + 8;
    if (!builder.add(after_checksum, cert_entry - after_checksum)) return FALSE;
    if (size_of_headers <= after_entry || !builder.add(after_entry, size_of_headers - after_entry)) return FALSE;
    cert_size = headers.certificate_table.size;
  }
  UINT64 hashed = size_of_headers;

  if (sections != 0) {
    UINT8* sorted = sorted_sections(image, image_size, headers.section_table, sections);
    if (sorted == nullptr) return FALSE;
    const bool ok = add_sections(builder, sorted, sections, image_size, &hashed);
    platform::free_pool(sorted);
    if (!ok) return FALSE;
  }

  if (image_size > hashed) {
    if (image_size < hashed + cert_size) return FALSE;
    if (image_size > hashed + cert_size && !builder.add(hashed, image_size - cert_size - hashed)) return FALSE;
  }
  return TRUE;
}

BOOLEAN digest_by_algorithm(Context& c, SIGNATURE_SERVICE_PROTOCOL* service, UINT32 index) {
  mem::zero(c.digest, sizeof(c.digest));
  if (index > kDigestSha512) return FALSE;
  const Algorithm& a = kAlgorithms[index];
  c.digest_size = a.size;
  c.digest_type = *a.type;
  c.digest_algorithm = index;
  if (service == nullptr) return FALSE;
  DigestRanges ranges;
  if (!build_digest_ranges(c.image, c.image_size, c.headers, &ranges)) return FALSE;
  const EFI_STATUS status =
      service->DigestRanges(service, a.hash, ranges.count, ranges.address, ranges.length, c.digest);
  if (EFI_ERROR(status)) {
    mem::zero(c.digest, sizeof(c.digest));
    return FALSE;
  }
  return TRUE;
}

BOOLEAN hold_digest(Context& c, SIGNATURE_SERVICE_PROTOCOL* service, UINT32 index) {
  if (index <= kDigestSha512 && c.digest_algorithm == index && c.digest_size == kAlgorithms[index].size) return TRUE;
  if (digest_by_algorithm(c, service, index)) return TRUE;
  // No digest is held: a later lookup of this algorithm computes it afresh
  // instead of taking the zero buffer for it.
  c.digest_algorithm = kDigestNone;
  c.digest_size = 0;
  return FALSE;
}

// An index out of range falls back to entry 0, the SHA-1 type, so the reference is valid for any
// input.
const EFI_GUID& digest_signature_type(UINT32 index) { return *kAlgorithms[index <= kDigestSha512 ? index : 0].type; }

SignedDigest signed_data_digest(Context& c, SIGNATURE_SERVICE_PROTOCOL* service, const void* signed_data,
                                UINTN signed_data_size) {
  if (service == nullptr) return SignedDigest::kNoAlgorithm;
  UINT8 code = 0xFF;
  void* data = &code;
  UINTN data_size = 0;
  const EFI_STATUS status =
      service->VerifySignedData(service, signed_data, signed_data_size, nullptr, 0, &data, &data_size,
                                SIGNATURE_OP_DIGEST_ALGORITHM, SIGNATURE_FLAGS_DIGEST_ALGORITHM);
  if (EFI_ERROR(status) || code > SIGNATURE_DIGEST_SHA512) return SignedDigest::kNoAlgorithm;
  return hold_digest(c, service, code) ? SignedDigest::kHeld : SignedDigest::kFailed;
}

}  // namespace security::verify
