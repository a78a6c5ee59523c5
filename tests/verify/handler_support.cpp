/*
 * Builds test inputs by editing PE images and signature lists as byte vectors, returning new
 * vectors and leaving the arguments untouched. Entries extracted from signed images can be
 * attached to an unsigned one in any order. Reading and writing share one directory lookup and the
 * same 8-byte entry spacing.
 */
#include "tests/verify/handler_support.h"

#include <cstring>

#include "tests/verify/support.h"

namespace verify_test {

namespace {

// Data directory 4 of a PE32+ image.
size_t certificate_directory(const Bytes& image) { return pe_offset(image) + 24 + 144; }

Bytes padded(Bytes b) {
  b.resize((b.size() + 7) & ~size_t{7}, 0);
  return b;
}

}  // namespace

Bytes one_entry_list(const EFI_GUID& type, const Bytes& data) {
  Bytes list(44 + data.size(), 0);
  std::memcpy(list.data(), &type, sizeof type);
  put32(list, 16, static_cast<uint32_t>(list.size()));
  // The signature size includes the 16-byte owner: a 32-byte digest gives 48, in a list of 76.
  put32(list, 24, static_cast<uint32_t>(16 + data.size()));
  std::copy(data.begin(), data.end(), list.begin() + 44);
  return list;
}

Bytes joined(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

std::vector<Bytes> certificate_entries(const Bytes& signed_image) {
  std::vector<Bytes> out;
  const size_t directory = certificate_directory(signed_image);
  const size_t offset = u32(signed_image, directory);
  const size_t end = offset + u32(signed_image, directory + 4);
  for (size_t at = offset; at + 8 <= end && end <= signed_image.size();) {
    const size_t length = u32(signed_image, at);
    // A zero length would never advance the loop; one past the end would copy beyond the table.
    if (length < 8 || length > end - at) break;
    out.emplace_back(signed_image.begin() + static_cast<long>(at),
                     signed_image.begin() + static_cast<long>(at + length));
    at += (length + 7) & ~size_t{7};
  }
  return out;
}

Bytes with_certificate_entries(const Bytes& image, const std::vector<Bytes>& entries) {
  // Padding first aligns the table start: 13 bytes become 16, while 16 stay 16.
  Bytes out = padded(image);
  const size_t table = out.size();
  for (const Bytes& e : entries) out = padded(joined(out, e));
  const size_t directory = certificate_directory(out);
  put32(out, directory, static_cast<uint32_t>(table));
  put32(out, directory + 4, static_cast<uint32_t>(out.size() - table));
  return out;
}

Bytes with_longer_certificate_table(const Bytes& image, uint32_t extra) {
  Bytes out = image;
  const size_t directory = certificate_directory(out);
  // No bytes are appended, so a table that ended the image now claims data past it.
  put32(out, directory + 4, u32(out, directory + 4) + extra);
  return out;
}

}  // namespace verify_test
