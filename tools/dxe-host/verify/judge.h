// The one judgement of an image: the security driver's FileAuthentication called
// with an image and the device path of its origin, and what the driver recorded,
// published and computed for it. Used by verify-image and by the
// secure_boot.authenticate scenario step; the reason words (reason.h) are made
// from it alone.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/uefi/base.h"
#include "common/uefi/signature_service.h"
#include "sim/crypto/signature_service.h"
#include "sim/image_execution_table.h"
#include "sim/measure/recorder.h"
#include "tools/dxe-host/core/run.h"

namespace dxe_host {

// The attributes of "db", "dbx" and "dbt" as a machine holds them: NV, BS, RT and
// time-based authenticated write.
constexpr UINT32 kDatabaseAttributes = 0x27;

// The signature service as the driver sees it, with every digest it computes
// kept: install interface() in place of the service's own.
class DigestTap {
 public:
  explicit DigestTap(sim::crypto::SignatureService& service);
  ~DigestTap();
  DigestTap(const DigestTap&) = delete;
  DigestTap& operator=(const DigestTap&) = delete;

  SIGNATURE_SERVICE_PROTOCOL* interface() { return &protocol_; }
  // Algorithm name → hex, the last digest of each algorithm since clear().
  std::map<std::string, std::string> digests;
  // The same digests as bytes, by their signature type in a database.
  std::vector<std::pair<const EFI_GUID*, std::vector<uint8_t>>> raw;
  void clear() {
    digests.clear();
    raw.clear();
  }

 private:
  static EFI_STATUS EFIAPI verify_signed_data(SIGNATURE_SERVICE_PROTOCOL*, const void* data, UINTN size,
                                              const void* trusted, UINTN trusted_size, void** out, UINTN* out_size,
                                              UINT8 operation, UINT32 flags);
  static EFI_STATUS EFIAPI digest_ranges(SIGNATURE_SERVICE_PROTOCOL*, const EFI_GUID* algorithm, UINTN count,
                                         const UINT64* addresses, const UINTN* lengths, UINT8* digest);
  void keep(const EFI_GUID& algorithm, const UINT8* digest);

  static inline DigestTap* active_ = nullptr;
  SIGNATURE_SERVICE_PROTOCOL* real_;
  SIGNATURE_SERVICE_PROTOCOL protocol_ = {};
};

// What the driver decided for one image and left for others to see.
struct Judgement {
  EFI_STATUS status = EFI_NOT_STARTED;
  std::vector<sim::ExecutionRecord> records;  // the entries this image added
  // A refusal that added none: the last entry the table already held for its
  // device path (a refusal identical to an earlier one is not recorded again).
  std::optional<sim::ExecutionRecord> earlier;
  std::optional<sim::AuthorizingEntry> authorizing;  // published for this image
  std::map<std::string, std::string> digests;        // computed by the driver, by algorithm (with a tap)
  std::vector<std::pair<const EFI_GUID*, std::vector<uint8_t>>> raw_digests;
  bool measured = false;  // handed to the measurement service (with a recorder)
};

// What a judgement is seen through, each optional: the service that is given the
// image's bytes to read, the tap that keeps the driver's digests, the recorder of
// the measurement service.
struct Witnesses {
  sim::crypto::SignatureService* service = nullptr;
  DigestTap* tap = nullptr;
  const sim::measure::Recorder* measurement = nullptr;
};

// One image (its bytes; empty is an image of 0 bytes, never a request without
// one) through Security2 FileAuthentication with `path`, the device path of its
// origin. The caller runs it inside run.guarded (a scenario step already is);
// nullopt when no Security2 protocol is published.
std::optional<Judgement> judge_image(Run& run, const Witnesses& seen, uint8_t* image, size_t size,
                                     const std::vector<uint8_t>& path);

}  // namespace dxe_host
