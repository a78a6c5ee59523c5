// verify-image's append-write of a pending update and its digest lookup over any
// bytes: the input's first byte splits the rest into the variable's data (any
// bytes) and the update (used only when well-formed signature lists, as the
// tool accepts them), each copied to an exact-size buffer so that
// AddressSanitizer sees any read past it. Invariants: the result begins with
// the variable's data unchanged; what follows is well-formed lists; every entry
// of the update is either appended or counted as already present; applying the
// same update again appends nothing.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/dxe-host/verify/verify_image_files.h"
#include "tools/dxe-host/verify/verify_image_update.h"

namespace {

uint32_t u32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

size_t entries_of(const std::vector<uint8_t>& lists) {
  size_t count = 0;
  for (size_t offset = 0; offset < lists.size(); offset += u32(&lists[offset + 16]))
    count += (u32(&lists[offset + 16]) - 28 - u32(&lists[offset + 20])) / u32(&lists[offset + 24]);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0x4000) return 0;
  const size_t split = std::min<size_t>(data[0] * 16u, size - 1);
  const std::vector<uint8_t> base(data + 1, data + 1 + split);
  const std::vector<uint8_t> update(data + 1 + split, data + size);

  const EFI_GUID sha256 = {0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}};
  const size_t digest_size = std::min<size_t>(32, update.size());
  const std::vector<uint8_t> digest(update.begin(), update.begin() + static_cast<long>(digest_size));
  (void)dxe_host::lists_hold_digest(base, sha256, digest);

  if (!dxe_host::signature_lists_problem(update.data(), update.size()).empty()) return 0;
  dxe_host::AppendCounts counts;
  const std::vector<uint8_t> out = dxe_host::append_signature_lists(base, update, &counts);
  if (out.size() < base.size() || !std::equal(base.begin(), base.end(), out.begin())) std::abort();
  const std::vector<uint8_t> appended(out.begin() + static_cast<long>(base.size()), out.end());
  if (!dxe_host::signature_lists_problem(appended.data(), appended.size()).empty()) std::abort();
  if (counts.entries + counts.present != entries_of(update) || entries_of(appended) != counts.entries) std::abort();
  // Over a well-formed variable the walk sees every list, the appended ones too.
  dxe_host::AppendCounts again;
  if (dxe_host::signature_lists_problem(base.data(), base.size()).empty() &&
      dxe_host::append_signature_lists(out, update, &again) != out)
    std::abort();
  return 0;
}
