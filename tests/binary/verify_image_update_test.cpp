// Pending database updates over crafted lists: what an append-write leaves in
// an image security database (signature data already held is not appended
// again, a list left empty is dropped, a malformed variable is kept whole), and
// the digest lookup that tells a refusal by a "dbx" digest.
#include "tools/dxe-host/verify/verify_image_update.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr EFI_GUID kTypeA = {0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}};  // SHA-256
// It stands beside kTypeA so that identical entry bytes under two signature types can be shown to
// be different data.
constexpr EFI_GUID kTypeB = {0x3BD2A492, 0x96C0, 0x4079, {0xB4, 0x20, 0xFC, 0xF9, 0x8E, 0xF1, 0x03, 0xED}};

// Overwrites four existing bytes, lowest byte first, and never grows the vector, so `at` + 4 must
// lie within it. 4096 becomes 00 10 00 00.
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// An entry: owner GUID filled with `owner`, then `size` - 16 bytes of `fill`.
Bytes entry(uint8_t owner, uint8_t fill, size_t size = 48) {
  // The default of 48 bytes is a 16-byte owner plus a 32-byte digest. `size` must be at least 16,
  // since the owner fill writes that many bytes whatever the vector holds.
  Bytes e(size, fill);
  std::fill(e.begin(), e.begin() + 16, owner);
  return e;
}

// A list of `type` whose entries are `size` bytes, with `header` bytes of list header.
Bytes list(const EFI_GUID& type, std::vector<Bytes> entries, size_t size = 48, size_t header = 0) {
  // 28 bytes is the fixed part of a signature list: type GUID at 0, list size at 16, header size
  // at 20, signature size at 24. Extra header bytes keep the value 0x5A, so a lost or zeroed list
  // header shows up in a comparison.
  Bytes b(28 + header, 0x5A);
  std::copy(reinterpret_cast<const uint8_t*>(&type), reinterpret_cast<const uint8_t*>(&type) + 16, b.begin());
  for (const Bytes& e : entries) b.insert(b.end(), e.begin(), e.end());
  // Taken after the entries are in, so the total covers header and entries: two 48-byte entries
  // give 28 + 96 = 124. `size` is written as given and not checked against the entries, so callers
  // must pass the matching value.
  put32(b, 16, static_cast<uint32_t>(b.size()));
  put32(b, 20, static_cast<uint32_t>(header));
  put32(b, 24, static_cast<uint32_t>(size));
  return b;
}

// A database is its lists laid back to back with nothing between them, so plain concatenation
// builds one.
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// `base` is what the variable holds before the write and `update` what is appended. The three
// counts are lists appended, entries appended, and update entries left out because they were
// already held.
struct AppendCase {
  const char* name;
  Bytes base;
  Bytes update;
  Bytes expected;
  size_t lists, entries, present;
};

class AppendWrite : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendWrite, AppendsOnlySignatureDataNotYetHeld) {
  const AppendCase& c = GetParam();
  dxe_host::AppendCounts counts;
  // The result is compared byte for byte, so the order of lists and the rewritten size fields are
  // checked along with the entries.
  EXPECT_EQ(dxe_host::append_signature_lists(c.base, c.update, &counts), c.expected);
  EXPECT_EQ(counts.lists, c.lists);
  EXPECT_EQ(counts.entries, c.entries);
  EXPECT_EQ(counts.present, c.present);
}

// Same owner, different digest bytes. The initializer of `overlong` below uses e1, so e1 has to
// stay defined above it.
const Bytes e1 = entry(1, 0x11), e2 = entry(1, 0x22);
// Ten bytes cannot hold even the 28-byte fixed list header.
const Bytes garbage = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
// A list header announcing more bytes than follow.
const Bytes overlong = [] {
  // The list really is 28 + 48 = 76 bytes long; only its size field is changed.
  Bytes b = list(kTypeA, {e1});
  put32(b, 16, 4096);
  return b;
}();

INSTANTIATE_TEST_SUITE_P(
    Cases, AppendWrite,
    ::testing::Values(
        AppendCase{"to_nothing", {}, list(kTypeA, {e1, e2}), list(kTypeA, {e1, e2}), 1, 2, 0},
        AppendCase{"new_entry_only", list(kTypeA, {e1}), list(kTypeA, {e1, e2}),
                   join({list(kTypeA, {e1}), list(kTypeA, {e2})}), 1, 1, 1},
        AppendCase{"all_held_list_dropped", list(kTypeA, {e1, e2}), list(kTypeA, {e2}), list(kTypeA, {e1, e2}), 0, 0,
                   1},
        AppendCase{"held_in_a_later_list", join({list(kTypeB, {e2}), list(kTypeA, {e1})}), list(kTypeA, {e1}),
                   join({list(kTypeB, {e2}), list(kTypeA, {e1})}), 0, 0, 1},
        AppendCase{"other_type_same_bytes", list(kTypeB, {e1}), list(kTypeA, {e1}),
                   join({list(kTypeB, {e1}), list(kTypeA, {e1})}), 1, 1, 0},
        AppendCase{"other_signature_size", list(kTypeA, {entry(1, 0x11, 64)}, 64), list(kTypeA, {e1}),
                   join({list(kTypeA, {entry(1, 0x11, 64)}, 64), list(kTypeA, {e1})}), 1, 1, 0},
        AppendCase{"other_owner_is_other_data", list(kTypeA, {e1}), list(kTypeA, {entry(2, 0x11)}),
                   join({list(kTypeA, {e1}), list(kTypeA, {entry(2, 0x11)})}), 1, 1, 0},
        AppendCase{"twice_in_one_list", {}, list(kTypeA, {e1, e1}), list(kTypeA, {e1}), 1, 1, 1},
        AppendCase{"twice_in_one_update",
                   {},
                   join({list(kTypeA, {e1}), list(kTypeA, {e1, e2})}),
                   join({list(kTypeA, {e1}), list(kTypeA, {e2})}),
                   2,
                   2,
                   1},
        AppendCase{"list_header_kept", {}, list(kTypeA, {e1}, 48, 8), list(kTypeA, {e1}, 48, 8), 1, 1, 0},
        AppendCase{"list_header_kept_when_shrunk", list(kTypeA, {e1}), list(kTypeA, {e1, e2}, 48, 8),
                   join({list(kTypeA, {e1}), list(kTypeA, {e2}, 48, 8)}), 1, 1, 1},
        AppendCase{"empty_list_dropped", {}, list(kTypeA, {}), {}, 0, 0, 0},
        AppendCase{"malformed_base_kept", garbage, list(kTypeA, {e1}), join({garbage, list(kTypeA, {e1})}), 1, 1, 0},
        AppendCase{"overlong_base_list_kept", overlong, list(kTypeA, {e1}), join({overlong, list(kTypeA, {e1})}), 1, 1,
                   0},
        // The walk of a malformed base stops early, the appended lists are walked apart.
        AppendCase{"after_malformed_base_still_deduplicated", garbage, join({list(kTypeA, {e1}), list(kTypeA, {e1})}),
                   join({garbage, list(kTypeA, {e1})}), 1, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// `digest` is the bare digest without an owner, unlike the entries in `data`.
struct LookupCase {
  const char* name;
  Bytes data;
  EFI_GUID type;
  Bytes digest;
  bool found;
};

class DigestLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(DigestLookup, MatchesAsTheDriverDoes) {
  const LookupCase& c = GetParam();
  EXPECT_EQ(dxe_host::lists_hold_digest(c.data, c.type, c.digest), c.found);
}

// The part of e1 after its 16 owner bytes. The lookup gets no owner, so a match cannot depend on
// who added the entry.
const Bytes digest11(32, 0x11);

INSTANTIATE_TEST_SUITE_P(Cases, DigestLookup,
                         ::testing::Values(LookupCase{"held", list(kTypeA, {e2, e1}), kTypeA, digest11, true},
                                           LookupCase{"in_a_later_list", join({list(kTypeB, {e2}), list(kTypeA, {e1})}),
                                                      kTypeA, digest11, true},
                                           LookupCase{"other_type", list(kTypeB, {e1}), kTypeA, digest11, false},
                                           LookupCase{"other_signature_size", list(kTypeA, {entry(1, 0x11, 64)}, 64),
                                                      kTypeA, digest11, false},
                                           LookupCase{"not_held", list(kTypeA, {e2}), kTypeA, digest11, false},
                                           LookupCase{"after_an_overlong_list", join({overlong, list(kTypeA, {e1})}),
                                                      kTypeA, digest11, false},
                                           LookupCase{"list_of_a_header_only", Bytes(27, 0), kTypeA, digest11, false},
                                           LookupCase{"nothing", {}, kTypeA, digest11, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
