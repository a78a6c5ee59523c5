// The database file forms verify-image recognises, over crafted bytes: every
// list must fit, whatever its sizes say, and each form is told apart.
#include "tools/dxe-host/verify/verify_image_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using dxe_host::DatabaseForm;

// Writes little-endian whatever the host's byte order; `b` must already reach to at + 4.
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A list header with the given sizes, then `body` bytes of entries.
Bytes list(uint32_t list_size, uint32_t header_size, uint32_t entry_size, size_t body) {
  // The header is a 16-byte type GUID and three 32-bit sizes, 28 bytes in all. The sizes are
  // independent of `body`, so a list can claim more or less than it holds.
  Bytes b(28 + body, 0xA5);
  put32(b, 16, list_size);
  put32(b, 20, header_size);
  put32(b, 24, entry_size);
  return b;
}

// Two entries of 48 bytes, each a 16-byte owner GUID and 32 bytes of data, make 28 + 96 = 124
// bytes.
Bytes good_list() { return list(28 + 2 * 48, 0, 48, 2 * 48); }

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// `form` and `lists_size` are compared only for recognised files, so refused cases leave them at
// {} and 0.
struct Case {
  const char* name;
  Bytes bytes;
  bool recognised;
  DatabaseForm form;
  size_t lists_size;  // bytes of signature lists found
};

class DatabaseFiles : public ::testing::TestWithParam<Case> {};

TEST_P(DatabaseFiles, RecogniseTheFormOrSayWhy) {
  const Case& c = GetParam();
  std::string why;
  const auto file = dxe_host::parse_database_file(c.bytes, &why);
  // Stops here on a mismatch, because the checks at the end dereference `file`.
  ASSERT_EQ(file.has_value(), c.recognised) << why;
  if (!c.recognised) {
    // A refusal must explain itself for all three forms, not just for the last one tried.
    EXPECT_NE(why.find("not signature lists"), std::string::npos) << why;
    EXPECT_NE(why.find("not an efivarfs file"), std::string::npos) << why;
    EXPECT_NE(why.find("not an authenticated variable update"), std::string::npos) << why;
    return;
  }
  EXPECT_EQ(file->form, c.form);
  // Only the lists count, without what wraps them: the efivarfs case has 4 + 124 bytes and expects
  // 124.
  EXPECT_EQ(file->lists.size(), c.lists_size);
}

// An efivarfs file is the variable's 32-bit attributes followed directly by its data.
Bytes efivarfs(uint32_t attributes, const Bytes& data) {
  Bytes b(4, 0);
  put32(b, 0, attributes);
  return join({b, data});
}

// EFI_TIME, then WIN_CERTIFICATE_UEFI_GUID of `cert_length` with a PKCS#7 CertType.
Bytes authenticated(uint32_t cert_length, size_t cert_data, const Bytes& data) {
  // `cert_length` is what the header claims and `cert_data` what is really there. They agree when
  // the length is 24 + cert_data, since it covers the 8-byte header and the GUID but not the
  // 16-byte time.
  Bytes b(16 + 24 + cert_data, 0);
  put32(b, 16, cert_length);
  b[20] = 0x00;
  b[21] = 0x02;  // wRevision 0x0200
  b[22] = 0xF1;
  b[23] = 0x0E;  // WIN_CERT_TYPE_EFI_GUID
  const uint8_t pkcs7[16] = {0x9D, 0xD2, 0xAF, 0x4A, 0xDF, 0x68, 0xEE, 0x49,
                             0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7};
  std::copy(pkcs7, pkcs7 + 16, b.begin() + 24);
  return join({b, data});
}

// The refused cases each break one rule. A header size of 0xFFFFFFF0 plus 28 would wrap to 12 in
// 32 bits and seem to fit, and a certificate length of 0xFFFFFFFF plus the 16-byte time would wrap
// to 15. Entries of 15 bytes cannot hold the 16-byte owner, and 50 bytes are not a whole number of
// 48-byte entries. An empty file is accepted as zero lists.
INSTANTIATE_TEST_SUITE_P(
    Cases, DatabaseFiles,
    ::testing::Values(Case{"one_list", good_list(), true, DatabaseForm::SignatureLists, 124},
                      Case{"two_lists", join({good_list(), good_list()}), true, DatabaseForm::SignatureLists, 248},
                      Case{"empty", {}, true, DatabaseForm::SignatureLists, 0},
                      Case{"efivarfs", efivarfs(0x27, good_list()), true, DatabaseForm::Efivarfs, 124},
                      Case{"authenticated", authenticated(24 + 100, 100, good_list()), true,
                           DatabaseForm::AuthenticatedUpdate, 124},
                      Case{"list_size_zero", list(0, 0, 48, 48), false, {}, 0},
                      Case{"list_size_past_data", list(28 + 96, 0, 48, 48), false, {}, 0},
                      Case{"signature_size_zero", list(28 + 48, 0, 0, 48), false, {}, 0},
                      Case{"signature_size_below_owner", list(28 + 15, 0, 15, 15), false, {}, 0},
                      Case{"entries_not_whole", list(28 + 50, 0, 48, 50), false, {}, 0},
                      Case{"header_size_huge", list(28 + 48, 0xFFFFFFF0, 48, 48), false, {}, 0},
                      Case{"trailing_bytes", join({good_list(), Bytes(5, 0)}), false, {}, 0},
                      Case{"efivarfs_unknown_attributes", efivarfs(0x100, good_list()), false, {}, 0},
                      Case{"authenticated_length_past_file", authenticated(0xFFFFFFFF, 0, good_list()), false, {}, 0},
                      Case{"authenticated_length_below_header", authenticated(8, 0, good_list()), false, {}, 0},
                      Case{"text", Bytes{'h', 'e', 'l', 'l', 'o'}, false, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
