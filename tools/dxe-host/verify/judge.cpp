#include "tools/dxe-host/verify/judge.h"

#include <algorithm>
#include <cstring>

#include "common/uefi/image_execution_info.h"
#include "common/uefi/security_arch.h"
#include "common/uefi/signature.h"
#include "sim/text.h"

namespace dxe_host {

DigestTap::DigestTap(sim::crypto::SignatureService& service) : real_(service.interface()) {
  protocol_.Reserved = real_->Reserved;
  protocol_.VerifySignedData = verify_signed_data;
  protocol_.DigestRanges = digest_ranges;
  active_ = this;
}

DigestTap::~DigestTap() { active_ = nullptr; }

EFI_STATUS EFIAPI DigestTap::verify_signed_data(SIGNATURE_SERVICE_PROTOCOL*, const void* data, UINTN size,
                                                const void* trusted, UINTN trusted_size, void** out, UINTN* out_size,
                                                UINT8 operation, UINT32 flags) {
  SIGNATURE_SERVICE_PROTOCOL* real = active_->real_;
  return real->VerifySignedData(real, data, size, trusted, trusted_size, out, out_size, operation, flags);
}

EFI_STATUS EFIAPI DigestTap::digest_ranges(SIGNATURE_SERVICE_PROTOCOL*, const EFI_GUID* algorithm, UINTN count,
                                           const UINT64* addresses, const UINTN* lengths, UINT8* digest) {
  SIGNATURE_SERVICE_PROTOCOL* real = active_->real_;
  const EFI_STATUS status = real->DigestRanges(real, algorithm, count, addresses, lengths, digest);
  if (!EFI_ERROR(status) && algorithm != nullptr && digest != nullptr) active_->keep(*algorithm, digest);
  return status;
}

void DigestTap::keep(const EFI_GUID& algorithm, const UINT8* digest) {
  struct Known {
    const EFI_GUID* guid;
    const char* name;
    size_t size;
    const EFI_GUID* listed_as;
  };
  static const Known kKnown[] = {{&EFI_HASH_ALGORITHM_SHA1_GUID, "sha1", 20, &EFI_CERT_SHA1_GUID},
                                 {&EFI_HASH_ALGORITHM_SHA256_GUID, "sha256", 32, &EFI_CERT_SHA256_GUID},
                                 {&EFI_HASH_ALGORITHM_SHA384_GUID, "sha384", 48, &EFI_CERT_SHA384_GUID},
                                 {&EFI_HASH_ALGORITHM_SHA512_GUID, "sha512", 64, &EFI_CERT_SHA512_GUID}};
  for (const Known& k : kKnown)
    if (guid_equal(algorithm, *k.guid)) {
      digests[k.name] = sim::hex(digest, k.size);
      raw.emplace_back(k.listed_as, std::vector<uint8_t>(digest, digest + k.size));
    }
}

namespace {

// The driver rewrites the table in place at each acceptance that has an entry
// to publish; zeroing it first tells this image's publication from an earlier one.
void forget_authorizing_entry(sim::Platform& p) {
  void* table = p.config_tables.find(AUTHORIZING_DB_ENTRY_TABLE_GUID);
  if (table != nullptr) std::memset(table, 0, sizeof(AUTHORIZING_DB_ENTRY_TABLE));
}

}  // namespace

std::optional<Judgement> judge_image(Run& run, const Witnesses& seen, uint8_t* image, size_t size,
                                     const std::vector<uint8_t>& path) {
  auto* security2 = static_cast<EFI_SECURITY2_ARCH_PROTOCOL*>(run.locate(EFI_SECURITY2_ARCH_PROTOCOL_GUID));
  if (security2 == nullptr) return std::nullopt;
  sim::Platform& p = run.platform();
  if (seen.service != nullptr) {
    seen.service->forget_owned();
    seen.service->own(image, size);
  }
  if (seen.tap != nullptr) seen.tap->clear();
  const size_t records_before = sim::image_execution_records(p).size();
  const size_t measured_before = seen.measurement != nullptr ? seen.measurement->images.size() : 0;
  forget_authorizing_entry(p);
  // An empty file is still an image, of 0 bytes: a NULL buffer would make the
  // call a request without an image, which no verification handler sees.
  static UINT8 empty_image = 0;
  void* buffer = size == 0 ? &empty_image : image;
  Judgement j;
  j.status = security2->FileAuthentication(security2, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data()),
                                           buffer, size, FALSE);
  const std::vector<sim::ExecutionRecord> all = sim::image_execution_records(p);
  const auto first_new = all.begin() + static_cast<long>(std::min(records_before, all.size()));
  j.records.assign(first_new, all.end());
  if (j.records.empty() && EFI_ERROR(j.status))
    for (auto r = first_new; r != all.begin();)
      if ((--r)->device_path == path) {
        j.earlier = *r;
        break;
      }
  const std::optional<sim::AuthorizingEntry> entry = sim::authorizing_db_entry(p);
  if (entry && (entry->offset != 0 || entry->signature_size != 0)) j.authorizing = entry;
  if (seen.tap != nullptr) {
    j.digests = seen.tap->digests;
    j.raw_digests = seen.tap->raw;
  }
  j.measured = seen.measurement != nullptr && seen.measurement->images.size() > measured_before;
  return j;
}

}  // namespace dxe_host
