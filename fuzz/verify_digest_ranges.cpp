// Authenticode range building over any image: every range lies inside the
// image, the table never fills, and the section copy is freed. The digest goes
// through a service that checks the ranges it is given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/startup.h"
#include "fuzz/verify_template.h"
#include "security/verify/authenticode.h"
#include "security/verify/state.h"
#include "sim/platform.h"

namespace {

const uint8_t* g_image = nullptr;
size_t g_size = 0;

EFI_STATUS EFIAPI check_ranges(SIGNATURE_SERVICE_PROTOCOL*, const EFI_GUID*, UINTN count, const UINT64* addresses,
                               const UINTN* lengths, UINT8* digest) {
  if (count >= security::verify::kMaxDigestRanges) __builtin_trap();
  for (UINTN i = 0; i < count; ++i) {
    const auto* p = reinterpret_cast<const uint8_t*>(addresses[i]);
    if (p < g_image || lengths[i] == 0 || lengths[i] > g_size || static_cast<size_t>(p - g_image) > g_size - lengths[i])
      __builtin_trap();
  }
  digest[0] = 1;
  return EFI_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 0x10000) return 0;
  sim::Platform p;
  startup::cache_firmware_tables(nullptr, p.system_table());
  std::vector<uint8_t> image = verify_fuzz::image_from(data + 4, size - 4);
  g_image = image.data();
  g_size = image.size();
  SIGNATURE_SERVICE_PROTOCOL service = {nullptr, nullptr, check_ranges};
  auto& s = security::verify::state;
  s = {};
  s.setup.service = &service;
  s.context.image = image.data();
  s.context.image_size = image.size();
  // The headers decoded at any offset, unvalidated: the digest must stay inside
  // the image whatever they say.
  const uint32_t offset = data[0] & 1 ? 0x40 : (data[0] | (data[1] << 8)) % (image.size() + 1);
  (void)security::verify::decode_pe_headers(
      efi::ByteView(image.data(), image.size()).window(offset, security::verify::kNtHeadersSize), offset,
      &s.context.headers);
  if (data[2] & 1) p.pool.fail_nth(1);
  // Hashed or not, the ranges must lie inside the image and the copy be freed.
  (void)security::verify::digest_by_algorithm(s.context, s.setup.service, data[3] % 5);
  if (p.pool.outstanding() != 0) __builtin_trap();
  s = {};
  return 0;
}
