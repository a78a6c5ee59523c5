// Header validation and image information over crafted headers, the bounded
// reader, the certificate table walk and the Authenticode range rules.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

#include "common/uefi/signature.h"
#include "security/verify/authenticode.h"
#include "security/verify/handler.h"
#include "security/verify/pecoff.h"
#include "sim/text.h"
#include "tests/verify/support.h"

namespace {

using verify_test::Bench;
using verify_test::Bytes;
using verify_test::PeSpec;
using namespace security::verify;

// The read handle for the tests: it points at the image bytes without owning them.
struct Buffer {
  const Bytes* bytes;
};

// Adapts `bounded_read` to the callback that ImageInfo expects. The limit is the real length of
// the vector, so a crafted header that points outside the file gets EFI_INVALID_PARAMETER from the
// reader.
EFI_STATUS read_buffer(void* handle, UINTN offset, UINTN* size, void* destination) {
  const Bytes& b = *static_cast<Buffer*>(handle)->bytes;
  return bounded_read(b.data(), b.size(), offset, size, destination);
}

// Runs either the full information call or, with `information` false, header validation alone. The
// record is cleared first, so nothing carries over when a test uses one ImageInfo for several
// images.
EFI_STATUS run_information(const Bytes& image, ImageInfo* info, bool information = true) {
  // Static because `info->handle` still points at it after the return. There is a single instance,
  // so each call redirects earlier records to the newest image, and that image must outlive their
  // use.
  static Buffer buffer;
  buffer.bytes = &image;
  *info = {};
  info->read = read_buffer;
  info->handle = &buffer;
  return information ? image_information(info) : validate_headers(info);
}

// TE image: 40-byte header, sections after it; StrippedSize 0x1E8 so the
// adjustment (StrippedSize - 40) is 0x1C0.
Bytes make_te(uint16_t stripped = 0x1E8, uint32_t base_of_code = 0x400, uint32_t reloc_rva = 0x3000,
              uint32_t reloc_size = 0) {
  // The filler is nonzero, so bytes that no line below sets are not zero by accident. In the
  // header these are bytes 8 to 11.
  Bytes b(0x1000, 0xAB);
  verify_test::put16(b, 0, 0x5A56);
  verify_test::put16(b, 2, 0x8664);
  b[4] = 1;
  b[5] = 11;
  verify_test::put16(b, 6, stripped);
  verify_test::put32(b, 12, base_of_code);
  verify_test::put32(b, 16, 0x10000);
  verify_test::put32(b, 20, 0);
  verify_test::put32(b, 24, reloc_rva);
  verify_test::put32(b, 28, reloc_size);
  verify_test::put32(b, 32, 0);
  verify_test::put32(b, 36, 0);
  // One section at address 0x400 with 0x200 raw bytes at 0x400 (as in the
  // original image): 0x240 in this file, right after the headers.
  const size_t h = 40;
  for (size_t i = 0; i < 40; ++i) b[h + i] = 0;
  // With the default adjustment of 0x1C0, the raw pointer 0x400 lands at 0x240 in the file. The
  // headers end there too: 0x400 - 0x1E8 + 40 = 0x240.
  verify_test::put32(b, h + 8, 0x200);
  verify_test::put32(b, h + 12, 0x400);
  verify_test::put32(b, h + 16, 0x200);
  verify_test::put32(b, h + 20, 0x400);
  return b;
}

// `make` is a function, so an image is built only when its case runs.
struct HeaderCase {
  const char* name;
  std::function<Bytes()> make;
  EFI_STATUS expected;
};

// Applies a change to a default PeSpec, so a test names only the fields that matter to it.
PeSpec with(std::function<void(PeSpec&)> change) {
  PeSpec s;
  change(s);
  return s;
}

Bytes pe(std::function<void(PeSpec&)> change) { return verify_test::make_pe(with(std::move(change))); }

// Edits the finished bytes of a default image, for faults placed directly in the file, such as a
// damaged signature at 0x41.
Bytes pe_edit(std::function<void(Bytes&)> edit) {
  Bytes b = verify_test::make_pe(PeSpec{});
  edit(b);
  return b;
}

const HeaderCase kHeaderCases[] = {
    {"pe32plus", [] { return pe([](PeSpec&) {}); }, EFI_SUCCESS},
    {"pe32", [] { return pe([](PeSpec& s) { s.pe32 = true; }); }, EFI_SUCCESS},
    {"no_dos_header", [] { return pe([](PeSpec& s) { s.dos = false; }); }, EFI_SUCCESS},
    {"ia32", [] { return pe([](PeSpec& s) { s.machine = 0x014C; }); }, EFI_SUCCESS},
    {"ebc", [] { return pe([](PeSpec& s) { s.machine = 0x0EBC; }); }, EFI_SUCCESS},
    {"aarch64", [] { return pe([](PeSpec& s) { s.machine = 0xAA64; }); }, EFI_SUCCESS},
    {"machine_0200", [] { return pe([](PeSpec& s) { s.machine = 0x0200; }); }, EFI_UNSUPPORTED},
    {"bad_pe_signature", [] { return pe_edit([](Bytes& b) { b[0x41] = 'X'; }); }, EFI_UNSUPPORTED},
    {"bad_magic", [] { return pe_edit([](Bytes& b) { verify_test::put16(b, 0x40 + 24, 0x107); }); }, EFI_UNSUPPORTED},
    {"seventeen_directories", [] { return pe([](PeSpec& s) { s.directories = 17; }); }, EFI_UNSUPPORTED},
    {"no_directories", [] { return pe([](PeSpec& s) { s.directories = 0; }); }, EFI_SUCCESS},
    {"optional_header_size_mismatch", [] { return pe([](PeSpec& s) { s.optional_size_delta = 8; }); }, EFI_UNSUPPORTED},
    {"optional_header_shorter_than_fixed", [] { return pe([](PeSpec& s) { s.optional_size_delta = -120; }); },
     EFI_UNSUPPORTED},
    {"size_of_image_at_section_table", [] { return pe([](PeSpec& s) { s.size_of_image = 0x40 + 24 + 240; }); },
     EFI_UNSUPPORTED},
    {"size_of_image_without_room_for_sections",
     [] { return pe([](PeSpec& s) { s.size_of_image = 0x40 + 24 + 240 + 80; }); }, EFI_UNSUPPORTED},
    {"size_of_headers_at_section_table", [] { return pe([](PeSpec& s) { s.size_of_headers = 0x40 + 24 + 240; }); },
     EFI_UNSUPPORTED},
    {"size_of_headers_without_room_for_sections",
     [] { return pe([](PeSpec& s) { s.size_of_headers = 0x40 + 24 + 240 + 79; }); }, EFI_UNSUPPORTED},
    {"size_of_headers_at_size_of_image", [] { return pe([](PeSpec& s) { s.size_of_image = s.size_of_headers; }); },
     EFI_UNSUPPORTED},
    {"size_of_headers_beyond_file",
     [] {
       return pe([](PeSpec& s) {
         s.size_of_headers = 0x2000;
         s.sections.clear();
         s.file_size = 0x1000;
       });
     },
     EFI_INVALID_PARAMETER},
    {"certificate_table_last_byte_beyond_file",
     [] {
       return pe([](PeSpec& s) {
         s.cert_offset = 0xA00;
         s.cert_size = 0x100;
       });
     },
     EFI_INVALID_PARAMETER},
    {"certificate_table_inside_file",
     [] {
       return pe([](PeSpec& s) {
         s.cert_offset = 0x900;
         s.cert_size = 0x100;
       });
     },
     EFI_SUCCESS},
    {"certificate_table_past_4gib",
     [] {
       return pe([](PeSpec& s) {
         s.cert_offset = 0xFFFFFF00;
         s.cert_size = 0x100;
       });
     },
     EFI_UNSUPPORTED},
    {"four_directories", [] { return pe([](PeSpec& s) { s.directories = 4; }); }, EFI_SUCCESS},
    {"section_below_headers_by_address", [] { return pe([](PeSpec& s) { s.sections[0].virtual_address = 0x100; }); },
     EFI_UNSUPPORTED},
    {"section_below_headers_by_raw_pointer", [] { return pe([](PeSpec& s) { s.sections[0].raw_pointer = 0x200; }); },
     EFI_UNSUPPORTED},
    {"section_raw_data_beyond_file", [] { return pe([](PeSpec& s) { s.file_size = 0x900; }); }, EFI_INVALID_PARAMETER},
    {"section_raw_data_past_4gib",
     [] {
       return pe([](PeSpec& s) {
         s.sections[1].raw_pointer = 0xFFFFFF00;
         s.file_size = 0xA00;
       });
     },
     EFI_UNSUPPORTED},
    {"empty_section_is_not_checked", [] { return pe([](PeSpec& s) {
                                            s.sections.push_back({0, 0, 0x12345678, 0});
                                          }); },
     EFI_SUCCESS},
    {"shorter_than_dos_header", [] { return Bytes(63, 0); }, EFI_INVALID_PARAMETER},
    {"pe_header_not_readable",
     [] {
       return pe_edit([](Bytes& b) {
         verify_test::put32(b, 60, 0x800);
         b.resize(0x900);
       });
     },
     EFI_INVALID_PARAMETER},
    {"te", [] { return make_te(); }, EFI_SUCCESS},
    {"te_stripped_size_40", [] { return make_te(40); }, EFI_UNSUPPORTED},
    {"te_base_of_code_at_stripped_size", [] { return make_te(0x1E8, 0x1E8); }, EFI_UNSUPPORTED},
    {"te_relocations_without_address", [] { return make_te(0x1E8, 0x400, 0, 0x10); }, EFI_UNSUPPORTED},
    {"te_section_below_headers", [] { return make_te(0x1E8, 0x500); }, EFI_UNSUPPORTED},
    {"te_headers_beyond_file", [] { return make_te(0x1E8, 0x3000); }, EFI_INVALID_PARAMETER},
};

class HeaderValidation : public ::testing::TestWithParam<HeaderCase> {};

// Runs validation without the debug directory step, so the status comes from the header rules
// alone. The image is a local that lives through the call, because the reader only points at it.
TEST_P(HeaderValidation, FollowsTheFailureRules) {
  const Bytes image = GetParam().make();
  ImageInfo info;
  EXPECT_EQ(run_information(image, &info, false), GetParam().expected) << sim::status_name(GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Headers, HeaderValidation, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageInformation, FillsTheRecordForPe32PlusPe32AndTe) {
  ImageInfo info;
  Bytes image = verify_test::make_pe(PeSpec{});
  ASSERT_EQ(run_information(image, &info), EFI_SUCCESS);
  EXPECT_EQ(info.link_time_base, 0x140000000ull);
  EXPECT_EQ(info.pe_header_offset, 0x40u);
  EXPECT_EQ(info.size_of_headers, 0x400u);
  EXPECT_EQ(info.machine, 0x8664);
  EXPECT_EQ(info.subsystem, 11);
  EXPECT_EQ(info.is_te, 0);

  image = verify_test::make_pe(with([](PeSpec& s) {
    s.pe32 = true;
    s.image_base = 0x1234567887654321ull;
    s.subsystem = 12;
    s.machine = 0x14C;
  }));
  ASSERT_EQ(run_information(image, &info), EFI_SUCCESS);
  EXPECT_EQ(info.link_time_base, 0x87654321ull);
  EXPECT_EQ(info.subsystem, 12);
  EXPECT_EQ(info.machine, 0x14C);

  image = make_te();
  ASSERT_EQ(run_information(image, &info), EFI_SUCCESS);
  EXPECT_EQ(info.is_te, 1);
  EXPECT_EQ(info.pe_header_offset, 0u);
  EXPECT_EQ(info.size_of_headers, 0x400u - 0x1E8 + 40);
  EXPECT_EQ(info.link_time_base, 0x10000u + 0x1E8 - 40);
  EXPECT_EQ(info.subsystem, 11);
}

// A read that returns success but fewer bytes than asked fails as unsupported.
TEST(ImageInformation, ShortReadIsUnsupported) {
  ImageInfo info = {};
  // Reports one byte fewer than asked and touches no memory. Since the status is success, only a
  // check of the returned size can make validation fail.
  info.read = [](void*, UINTN, UINTN* size, void*) -> EFI_STATUS {
    *size -= 1;
    return EFI_SUCCESS;
  };
  EXPECT_EQ(validate_headers(&info), EFI_UNSUPPORTED);
}

// Debug directory in the second section (address 0x2000, raw at 0x600).
Bytes with_debug(const std::vector<std::array<uint32_t, 2>>& entries, uint32_t size = 0) {
  // A `size` of 0 means 28 bytes per entry. Another value makes the directory claim more or less
  // than the entries written.
  Bytes image = verify_test::make_pe(with([&](PeSpec& s) {
    s.debug_rva = 0x2000;
    s.debug_size = size != 0 ? size : static_cast<uint32_t>(28 * entries.size());
  }));
  for (size_t i = 0; i < entries.size(); ++i) {
    // The directory address 0x2000 is the start of the second section, so it maps to the section's
    // raw data and entry i sits at 0x600 + 28 * i. Entry 1, for example, is at 0x61C.
    const size_t at = 0x600 + 28 * i;
    for (size_t k = 0; k < 28; ++k) image[at + k] = 0;
    verify_test::put32(image, at + 12, entries[i][0]);
    verify_test::put32(image, at + 24, entries[i][1]);
  }
  return image;
}

// A debug directory and the status that the full information call must return for it.
struct DebugCase {
  const char* name;
  std::vector<std::array<uint32_t, 2>> entries;  // type, PointerToRawData
  uint32_t size;
  EFI_STATUS expected;
};

class DebugDirectory : public ::testing::TestWithParam<DebugCase> {};

TEST_P(DebugDirectory, ReadsFailTheCallAndHeadersAloneDoNot) {
  const Bytes image = with_debug(GetParam().entries, GetParam().size);
  ImageInfo info;
  // The same image passes header validation, so a failure in the next call must come from reading
  // the debug entries.
  EXPECT_EQ(run_information(image, &info, false), EFI_SUCCESS);
  EXPECT_EQ(run_information(image, &info), GetParam().expected);
}

// Type 2 is CodeView. 0x61C is 0x600 + 28, the byte after the first entry, so data there counts as
// following it and ends the reading; data at 0x700 does not. 0x5000 lies outside the file, so
// reading an entry of type 20 that points there fails. The last case claims 0x1000 bytes from
// 0x600, which runs to 0x1600.
INSTANTIATE_TEST_SUITE_P(
    Entries, DebugDirectory,
    ::testing::Values(DebugCase{"codeview", {{2, 0x61C}}, 0, EFI_SUCCESS},
                      DebugCase{"ex_dll_characteristics_inside", {{20, 0x700}}, 0, EFI_SUCCESS},
                      DebugCase{"ex_dll_characteristics_outside", {{20, 0x5000}}, 0, EFI_INVALID_PARAMETER},
                      // After a CodeView entry whose data follows it, reading stops: the bad entry is not read.
                      DebugCase{"codeview_stops_before_bad_entry", {{2, 0x61C}, {20, 0x5000}}, 0, EFI_SUCCESS},
                      DebugCase{"codeview_elsewhere_goes_on", {{2, 0x700}, {20, 0x5000}}, 0, EFI_INVALID_PARAMETER},
                      // Entries are read while they start inside the directory, even past the file's end.
                      DebugCase{"directory_runs_past_the_file", {{0, 0}}, 0x1000, EFI_INVALID_PARAMETER}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DebugDirectory, TeEntriesAreReadUpToTheFirstCodeView) {
  Bytes image = make_te();
  verify_test::put32(image, 32, 0x400);    // debug RVA inside the section (unadjusted address 0x400)
  verify_test::put32(image, 36, 0x10000);  // large: only the CodeView entry stops the reads
  // File offset = PointerToRawData - adjustment - VirtualAddress + RVA = 0x240.
  for (size_t k = 0; k < 28; ++k) image[0x240 + k] = 0;
  verify_test::put32(image, 0x240 + 12, 2);
  ImageInfo info;
  EXPECT_EQ(run_information(image, &info), EFI_SUCCESS);
  verify_test::put32(image, 0x240 + 12, 1);
  EXPECT_EQ(run_information(image, &info), EFI_INVALID_PARAMETER);
}

// One read against a 100-byte image, with the status it must return.
struct ReadCase {
  const char* name;
  UINTN offset;
  UINTN size;
  bool null_destination;
  EFI_STATUS expected;
};

class BoundedReader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(BoundedReader, StaysInsideTheImage) {
  const ReadCase& c = GetParam();
  Bench bench;
  bench.load(Bytes(100, 7));
  UINT8 out[128] = {};
  UINTN size = c.size;
  EXPECT_EQ(
      read_verified_image(const_cast<UINT8*>(bench.image.data()), c.offset, &size, c.null_destination ? nullptr : out),
      c.expected);
  EXPECT_EQ(read_verified_image(nullptr, 0, &size, out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(read_verified_image(const_cast<UINT8*>(bench.image.data()), 0, nullptr, out), EFI_INVALID_PARAMETER);
}

// The offset itself must lie below the image size, so even an empty read at 100 is refused. In
// "huge", 1 + ~0 wraps to 0, so a plain comparison of the sum with the size would let it through.
INSTANTIATE_TEST_SUITE_P(Reads, BoundedReader,
                         ::testing::Values(ReadCase{"whole", 0, 100, false, EFI_SUCCESS},
                                           ReadCase{"last_byte", 99, 1, false, EFI_SUCCESS},
                                           ReadCase{"past_end", 99, 2, false, EFI_INVALID_PARAMETER},
                                           ReadCase{"at_end", 100, 0, false, EFI_INVALID_PARAMETER},
                                           ReadCase{"huge", 1, ~0ull, false, EFI_INVALID_PARAMETER},
                                           ReadCase{"no_destination", 0, 1, true, EFI_INVALID_PARAMETER}),
                         [](const auto& info) { return std::string(info.param.name); });

// Offsets past 4 GiB are refused even inside a larger buffer: offset + size may
// never exceed 0xFFFFFFFF. The buffer's claimed size is large; nothing is read.
TEST(BoundedReader, RefusesEveryByteAbove4GiB) {
  struct Case {
    UINTN offset, size;
    EFI_STATUS expected;
  };
  // The limit applies to offset plus size: 0xFFFFFFFF + 0 just meets it, and one more byte makes
  // 0x100000000. The claimed buffer size of 8 GiB rules out the end of the buffer as the cause.
  const Case cases[] = {
      {0xFFFFFFFFull, 0, EFI_SUCCESS},
      {0xFFFFFFFFull, 1, EFI_INVALID_PARAMETER},
      {0x100000000ull, 0, EFI_INVALID_PARAMETER},
      {0x100000000ull, 1, EFI_INVALID_PARAMETER},
      {0x180000000ull, 16, EFI_INVALID_PARAMETER},
  };
  // The real buffer has 16 bytes, far fewer than claimed. That is enough because the only accepted
  // case has size 0.
  UINT8 buffer[16] = {};
  UINT8 out[16] = {};
  for (const Case& c : cases) {
    UINTN size = c.size;
    EXPECT_EQ(bounded_read(buffer, 0x200000000ull, c.offset, &size, out), c.expected) << std::hex << c.offset;
  }
}

// Certificate table walk over a table built from entries (length, type, body).
struct Entry {
  // The length as stored in the entry, counted with its 8-byte header. It may be too small or too
  // large on purpose.
  uint32_t length;
  uint16_t type;
  // Written only for type 0x0EF1, the entry whose body begins with a GUID.
  EFI_GUID cert_type = EFI_CERT_TYPE_PKCS7_GUID;
};

// Lays the entries one after another, as the walk expects to find them, and appends `extra` zero
// bytes.
Bytes table_of(const std::vector<Entry>& entries, size_t extra = 0) {
  Bytes b;
  for (const Entry& e : entries) {
    const size_t at = b.size();
    // Each entry takes at least 8 bytes, rounded up to a multiple of 8, while the stored length
    // stays as given. Length 13 takes 16 bytes, so the next entry starts at 16; length 4 takes 8.
    b.resize(at + ((std::max<uint32_t>(e.length, 8) + 7) & ~7u), 0xEE);
    verify_test::put32(b, at, e.length);
    verify_test::put16(b, at + 4, 0x200);
    verify_test::put16(b, at + 6, e.type);
    // A GUID entry shorter than 24 bytes has no room for the GUID after its header, so none is
    // written.
    if (e.type == 0x0EF1 && e.length >= 24) std::memcpy(&b[at + 8], &e.cert_type, 16);
  }
  b.resize(b.size() + extra, 0);
  return b;
}

struct WalkCase {
  const char* name;
  Bytes table;
  size_t table_size;                              // 0: the whole buffer
  std::vector<std::pair<size_t, size_t>> blocks;  // offset, size
  bool complete;
};

class CertificateTableWalk : public ::testing::TestWithParam<WalkCase> {};

// `next` returns false both at a proper end and at a malformed entry, so `complete` is checked
// too. Blocks are compared as offsets into the table.
TEST_P(CertificateTableWalk, YieldsBlocksInOrder) {
  const WalkCase& c = GetParam();
  const UINT32 size = static_cast<UINT32>(c.table_size != 0 ? c.table_size : c.table.size());
  CertificateWalk walk(c.table.data(), c.table.size(), 0, size);
  std::vector<std::pair<size_t, size_t>> seen;
  const UINT8* data = nullptr;
  UINTN length = 0;
  while (walk.next(&data, &length)) seen.emplace_back(data - c.table.data(), length);
  EXPECT_EQ(seen, c.blocks);
  EXPECT_EQ(walk.complete(), c.complete);
}

// Differs from the PKCS7 GUID, for an entry that the walk must step over without yielding it.
const EFI_GUID kOtherGuid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};

// Type 2 yields what follows the 8-byte header, so length 40 gives {8, 32}. Type 0x0EF1 yields
// what follows the header and GUID, so length 64 gives {24, 40}. The walk is complete only if the
// rounded lengths land exactly on the table's end: 13 rounds to 16, which passes a 13-byte table,
// and 16 of 24 leaves 8 bytes over. Blocks found before a stop are still yielded, and an entry
// with no body stops the walk.
INSTANTIATE_TEST_SUITE_P(
    Tables, CertificateTableWalk,
    ::testing::Values(
        WalkCase{"one_signed_data", table_of({{40, 2}}), 0, {{8, 32}}, true},
        WalkCase{"signed_data_of_length_8_stops", table_of({{8, 2}, {40, 2}}), 0, {}, false},
        WalkCase{"length_13_next_at_16", table_of({{13, 2}, {20, 2}}), 0, {{8, 5}, {24, 12}}, true},
        WalkCase{"guid_pkcs7", table_of({{64, 0x0EF1}}), 0, {{24, 40}}, true},
        WalkCase{"guid_other_is_stepped_over", table_of({{64, 0x0EF1, kOtherGuid}, {16, 2}}), 0, {{72, 8}}, true},
        WalkCase{"guid_of_length_24_stops", table_of({{24, 0x0EF1}}), 0, {}, false},
        WalkCase{"other_type_stepped_over", table_of({{16, 0x0EF0}, {16, 2}}), 0, {{24, 8}}, true},
        WalkCase{"other_type_shorter_than_header_stops", table_of({{4, 0x0EF0}, {16, 2}}), 0, {}, false},
        WalkCase{"length_beyond_table_stops", table_of({{16, 2}, {400, 2}}, 8), 40, {{8, 8}}, false},
        WalkCase{"eight_bytes_left_stops", table_of({{16, 2}}, 8), 24, {{8, 8}}, false},
        WalkCase{"rounding_passes_the_end", table_of({{13, 2}}), 13, {{8, 5}}, false},
        WalkCase{"empty_table", Bytes(8, 0), 0, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The one decoding of the NT headers: each layout's fields where its optional
// header puts them, and nothing for another magic or headers cut short.
struct DecodeCase {
  const char* name;
  std::function<Bytes()> image;
  size_t view;  // bytes of NT headers given, 0: all of them
  bool decoded;
  ImageLayout layout;
  DataDirectory certificate_table, debug;
};

class DecodeHeaders : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeHeaders, ReadsTheLayoutsFields) {
  const DecodeCase& c = GetParam();
  const Bytes image = c.image();
  ImageHeaders h;
  const efi::ByteView nt = efi::ByteView(image.data(), image.size()).window(0x40, c.view ? c.view : kNtHeadersSize);
  ASSERT_EQ(decode_pe_headers(nt, 0x40, &h), c.decoded);
  EXPECT_EQ(h.layout, c.layout);
  if (!c.decoded) return;
  EXPECT_EQ(h.link_time_base, c.layout == ImageLayout::kPe32 ? 0x40000000u : 0x140000000ull);
  EXPECT_EQ(h.subsystem, 11);
  EXPECT_EQ(h.size_of_headers, 0x400u);
  EXPECT_EQ(h.section_count, 2u);
  EXPECT_EQ(h.section_table, 0x40u + 24 + h.optional_header_size);
  EXPECT_EQ(h.certificate_entry, 0x40u + (c.layout == ImageLayout::kPe32 ? 128u : 144u) + 24);
  EXPECT_EQ(h.certificate_table.address, c.certificate_table.address);
  EXPECT_EQ(h.certificate_table.size, c.certificate_table.size);
  EXPECT_EQ(h.debug.address, c.debug.address);
  EXPECT_EQ(h.debug.size, c.debug.size);
}

Bytes decode_image(bool pe32, uint32_t directories, uint16_t magic = 0) {
  PeSpec s;
  s.pe32 = pe32;
  s.image_base = pe32 ? 0x40000000u : 0x140000000ull;
  s.directories = directories;
  s.cert_offset = 0xA00;
  s.cert_size = 0x10;
  s.debug_rva = 0x1010;
  s.debug_size = 0x1C;
  Bytes b = verify_test::make_pe(s);
  if (magic != 0) verify_test::put16(b, 0x40 + 24, magic);
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DecodeHeaders,
    ::testing::Values(
        DecodeCase{
            "pe32", [] { return decode_image(true, 16); }, 0, true, ImageLayout::kPe32, {0xA00, 0x10}, {0x1010, 0x1C}},
        DecodeCase{"pe32_plus",
                   [] { return decode_image(false, 16); },
                   0,
                   true,
                   ImageLayout::kPe32Plus,
                   {0xA00, 0x10},
                   {0x1010, 0x1C}},
        DecodeCase{"four_directories_have_no_table",
                   [] { return decode_image(false, 4); },
                   0,
                   true,
                   ImageLayout::kPe32Plus,
                   {0, 0},
                   {0, 0}},
        DecodeCase{"six_directories_have_no_debug",
                   [] { return decode_image(true, 6); },
                   0,
                   true,
                   ImageLayout::kPe32,
                   {0xA00, 0x10},
                   {0, 0}},
        DecodeCase{"other_magic", [] { return decode_image(false, 16, 0x010C); }, 0, false, ImageLayout::kNone, {}, {}},
        DecodeCase{"pe32_plus_cut_short",
                   [] { return decode_image(false, 16); },
                   kNtHeadersSize - 1,
                   false,
                   ImageLayout::kNone,
                   {},
                   {}},
        DecodeCase{"pe32_in_its_248_bytes",
                   [] { return decode_image(true, 16); },
                   248,
                   true,
                   ImageLayout::kPe32,
                   {0xA00, 0x10},
                   {0x1010, 0x1C}}),
    [](const auto& info) { return std::string(info.param.name); });

// Authenticode ranges on crafted images, over the headers decoded from them.
std::vector<std::pair<UINT64, UINTN>> ranges_of(const Bytes& image, bool* ok) {
  DigestRanges r;
  const UINT32 offset = image.size() >= 64 && verify_test::u16(image, 0) == 0x5A4D ? verify_test::pe_offset(image) : 0;
  ImageHeaders headers;
  *ok = decode_pe_headers(efi::ByteView(image.data(), image.size()).window(offset, kNtHeadersSize), offset, &headers) &&
        build_digest_ranges(image.data(), image.size(), headers, &r);
  std::vector<std::pair<UINT64, UINTN>> out;
  for (UINTN i = 0; *ok && i < r.count; ++i)
    out.emplace_back(r.address[i] - reinterpret_cast<UINT64>(image.data()), r.length[i]);
  return out;
}

// Raw data is packed in 0x10-byte steps from 0x800 with no gaps, so there are no trailing bytes
// and each section adds exactly one range. The larger header size leaves room for the section
// table: 25 headers end at 0x530.
PeSpec many_sections(unsigned count) {
  PeSpec s;
  s.size_of_headers = 0x800;
  s.sections.clear();
  for (unsigned i = 0; i < count; ++i) s.sections.push_back({0x1000 * (i + 1), 0x10, 0x800 + 0x10 * i, 0x10});
  return s;
}

TEST(DigestRanges, LeaveOutCheckSumCertificateEntryAndTable) {
  PeSpec s;
  s.cert_offset = 0x900;
  s.cert_size = 0x100;
  s.file_size = 0xC00;  // 0x100 bytes of trailing data, then (by size) the table
  Bench bench;
  const Bytes image = verify_test::make_pe(s);
  bool ok = false;
  const auto r = ranges_of(image, &ok);
  ASSERT_TRUE(ok);
  const std::vector<std::pair<UINT64, UINTN>> expected = {
      {0, 0x40 + 88},
      {0x40 + 92, 76},
      {0x40 + 176, 0x400 - 0x40 - 176},
      {0x400, 0x200},
      {0x600, 0x400},
      // Trailing data up to the last certificate-table-size bytes, wherever the table's offset points.
      {0xA00, 0x100}};
  ASSERT_EQ(r.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(r[i], expected[i]) << i;
}

// The certificate entry is the fifth directory, so with four there is nothing to leave out after
// CheckSum. One range then runs to the end of the headers, which gives two header ranges and two
// sections.
TEST(DigestRanges, FourDirectoriesHashTheDirectoriesWithTheHeaders) {
  Bench bench;
  bool ok = false;
  const auto r = ranges_of(verify_test::make_pe(with([](PeSpec& s) { s.directories = 4; })), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[1], (std::pair<UINT64, UINTN>{0x40 + 92, 0x400 - 0x40 - 92}));
}

TEST(DigestRanges, SectionsInFileOrderEqualPointersInTableOrder) {
  PeSpec s;
  // The first section lies last in the file, and the other two share a raw pointer, so the sort
  // must keep their table order. The hashed byte count is 0x400 + 0x100 + 0x80 + 0x200 = 0x780.
  s.sections = {{0x1000, 0x10, 0x800, 0x200}, {0x2000, 0x10, 0x400, 0x100}, {0x3000, 0x10, 0x400, 0x80}};
  Bench bench;
  bool ok = false;
  const auto r = ranges_of(verify_test::make_pe(s), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[3], (std::pair<UINT64, UINTN>{0x400, 0x100}));
  EXPECT_EQ(r[4], (std::pair<UINT64, UINTN>{0x400, 0x80}));
  EXPECT_EQ(r[5], (std::pair<UINT64, UINTN>{0x800, 0x200}));
  // The shared block counts twice in the bytes hashed: trailing data starts at 0x780.
  EXPECT_EQ(r[6], (std::pair<UINT64, UINTN>{0x780, 0xA00 - 0x780}));
}

struct RangeCase {
  const char* name;
  std::function<Bytes()> make;
  bool ok;
};

class DigestRangeRules : public ::testing::TestWithParam<RangeCase> {};

TEST_P(DigestRangeRules, HashableOrNot) {
  Bench bench;
  // Starts as the opposite of the expected result, so a call that never set it would fail the
  // test.
  bool ok = !GetParam().ok;
  ranges_of(GetParam().make(), &ok);
  EXPECT_EQ(ok, GetParam().ok);
  // The temporary copy of the section table must be freed when the image is refused as well as
  // when it is accepted.
  EXPECT_EQ(bench.p.pool.outstanding(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Images, DigestRangeRules,
    ::testing::Values(RangeCase{"27_ranges", [] { return verify_test::make_pe(many_sections(24)); }, true},
                      RangeCase{"28_ranges_with_trailing_data",
                                [] {
                                  PeSpec s = many_sections(24);
                                  s.file_size = 0x800 + 24 * 0x10 + 8;
                                  return verify_test::make_pe(s);
                                },
                                false},
                      RangeCase{"28_ranges_of_sections", [] { return verify_test::make_pe(many_sections(25)); }, false},
                      RangeCase{"section_beyond_file",
                                [] {
                                  Bytes b = verify_test::make_pe(PeSpec{});
                                  b.resize(0x900);
                                  return b;
                                },
                                false},
                      RangeCase{"certificate_table_larger_than_what_follows",
                                [] {
                                  PeSpec s;
                                  s.cert_offset = 0x900;
                                  s.cert_size = 0x100;
                                  s.file_size = 0xA08;
                                  return verify_test::make_pe(s);
                                },
                                false},
                      RangeCase{"size_of_headers_inside_directories",
                                [] {
                                  PeSpec s;
                                  s.size_of_headers = 0x40 + 170;
                                  s.sections.clear();
                                  return verify_test::make_pe(s);
                                },
                                false},
                      RangeCase{"section_table_outside_image",
                                [] {
                                  Bytes b = verify_test::make_pe(PeSpec{});
                                  verify_test::put16(b, 0x40 + 6, 0x7000);
                                  return b;
                                },
                                false},
                      RangeCase{"bad_magic",
                                [] {
                                  Bytes b = verify_test::make_pe(PeSpec{});
                                  verify_test::put16(b, 0x40 + 24, 0x107);
                                  return b;
                                },
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DigestRanges, NoMemoryForTheSectionCopyGivesNoDigest) {
  Bench bench;
  bench.load(verify_test::make_pe(PeSpec{}));
  bench.p.pool.fail_nth(1);
  EXPECT_FALSE(digest_by_algorithm(state.context, state.setup.service, kDigestSha256));
  EXPECT_EQ(state.context.digest_algorithm, kDigestSha256);
  EXPECT_EQ(state.context.digest_size, 32u);
  EXPECT_EQ(Bytes(state.context.digest, state.context.digest + 64), Bytes(64, 0));
  EXPECT_EQ(bench.p.pool.outstanding(), 0u);
  EXPECT_TRUE(digest_by_algorithm(state.context, state.setup.service, kDigestSha512));
  EXPECT_FALSE(digest_by_algorithm(state.context, state.setup.service, 4));
  EXPECT_EQ(state.context.digest_algorithm, kDigestSha512);
}

}  // namespace
