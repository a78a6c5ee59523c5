// verify-image's signature database files over any bytes: raw signature lists,
// an efivarfs file, an authenticated variable update, or none of these. The input
// is read from an exact-size copy, so AddressSanitizer sees any read past it.
// Invariants: a refusal says what each form found wrong; an accepted file's lists
// are the tail of the input and walk, list by list, exactly to their end.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/dxe-host/verify/verify_image_files.h"

namespace {

uint32_t u32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// An independent walk of the lists: each holds its header, its header size and a
// whole number of entries of at least the owner GUID.
bool lists_fill_exactly(const std::vector<uint8_t>& lists) {
  size_t offset = 0;
  while (offset < lists.size()) {
    if (lists.size() - offset < 28) return false;
    const uint64_t list_size = u32(&lists[offset + 16]);
    const uint64_t header_size = u32(&lists[offset + 20]);
    const uint64_t entry_size = u32(&lists[offset + 24]);
    if (list_size < 28 + header_size || list_size > lists.size() - offset || entry_size < 16) return false;
    if ((list_size - 28 - header_size) % entry_size != 0) return false;
    offset += list_size;
  }
  return offset == lists.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) return 0;
  const std::vector<uint8_t> bytes(data, data + size);
  std::string why;
  const auto file = dxe_host::parse_database_file(bytes, &why);
  if (!file) {
    for (const char* part :
         {"not signature lists (", "not an efivarfs file (", "not an authenticated variable update ("})
      if (why.find(part) == std::string::npos) std::abort();
    return 0;
  }
  const std::vector<uint8_t>& lists = file->lists;
  if (lists.size() > size ||
      (!lists.empty() && std::memcmp(lists.data(), data + (size - lists.size()), lists.size()) != 0))
    std::abort();
  if (!lists_fill_exactly(lists) || !dxe_host::signature_lists_problem(lists.data(), lists.size()).empty())
    std::abort();
  const size_t head = size - lists.size();
  switch (file->form) {
    case dxe_host::DatabaseForm::SignatureLists:
      if (head != 0) std::abort();
      break;
    case dxe_host::DatabaseForm::Efivarfs:
      if (head != 4) std::abort();
      break;
    case dxe_host::DatabaseForm::AuthenticatedUpdate:
      if (head < 16 + 24 || head != 16 + u32(data + 16)) std::abort();
      break;
  }
  return 0;
}
