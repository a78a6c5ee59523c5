#include "sim/pe/pe_file.h"

#include <cstdio>

#include "common/bytes.h"
#include "common/efi/byte_view.h"

namespace sim::pe {
namespace {

constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kMaxImageSize = 256u << 20;
constexpr uint16_t kMaxSections = 96;

// Export directory: offsets of the fields we use.
constexpr uint32_t kExportDirectorySize = 40;
constexpr uint32_t kExpNumberOfFunctions = 20;
constexpr uint32_t kExpNumberOfNames = 24;
constexpr uint32_t kExpAddressOfFunctions = 28;
constexpr uint32_t kExpAddressOfNames = 32;
constexpr uint32_t kExpAddressOfNameOrdinals = 36;

// Optional header of PE32+: offsets of the fields we use.
constexpr uint32_t kOptMagic = 0;
constexpr uint32_t kOptEntryPoint = 16;
constexpr uint32_t kOptImageBase = 24;
constexpr uint32_t kOptSectionAlignment = 32;
constexpr uint32_t kOptSizeOfImage = 56;
constexpr uint32_t kOptSizeOfHeaders = 60;
constexpr uint32_t kOptSubsystem = 68;
constexpr uint32_t kOptNumberOfRvaAndSizes = 108;
constexpr uint32_t kOptDataDirectories = 112;

constexpr uint32_t kDirExport = 0;
constexpr uint32_t kDirImport = 1;
constexpr uint32_t kDirBaseRelocation = 5;
constexpr uint32_t kDirDelayImport = 13;

constexpr uint16_t kFileRelocsStripped = 0x0001;
constexpr uint32_t kScnExecute = 0x20000000;
constexpr uint32_t kScnRead = 0x40000000;
constexpr uint32_t kScnWrite = 0x80000000;
constexpr uint32_t kScnCode = 0x00000020;

constexpr uint16_t kRelAbsolute = 0;
constexpr uint16_t kRelDir64 = 10;

std::string hex(uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llX", static_cast<unsigned long long>(value));
  return buffer;
}

// Returns false so that a check can refuse in one return statement; a null error drops the text.
bool fail(std::string* error, std::string what) {
  if (error != nullptr) *error = std::move(what);
  return false;
}

// Bounded field access to the file bytes. It holds a reference, so the vector must outlive it.
// Offsets are 64-bit so that sums of 32-bit header values do not wrap.
struct Reader {
  const std::vector<uint8_t>& file;
  // Fields beyond the file read as 0; the layout checks refuse such files.
  efi::ByteView view() const { return efi::ByteView(file.data(), file.size()); }
  uint16_t u16(uint64_t offset) const { return view().u16_or_zero(offset); }
  uint32_t u32(uint64_t offset) const { return view().u32_or_zero(offset); }
  uint64_t u64(uint64_t offset) const { return view().u64_or_zero(offset); }
  bool fits(uint64_t offset, uint64_t length) const { return bytes::fits(file.size(), offset, length); }
};

// Stops at the first NUL or after 8 bytes, since a full-length name has no terminator. Unprintable
// bytes become '?' to keep messages readable. The file is indexed unchecked, so the section table
// must have been bounded first.
std::string section_name(const std::vector<uint8_t>& file, uint64_t offset) {
  std::string name;
  for (int i = 0; i < 8 && file[offset + i] != 0; ++i) {
    const char c = static_cast<char>(file[offset + i]);
    name.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  }
  return name;
}

// Appends the sections in table order and requires aligned, ascending addresses without overlap,
// after the headers. As the alignment is at least a page, no two sections share a page and each
// can get its own protection.
bool check_sections(const Reader& r, uint64_t table, uint16_t count, PeLayout* layout, std::string* error) {
  // The first address past the headers, rounded up: 0x400 bytes of headers with alignment 0x1000
  // give 0x1000.
  uint64_t previous_end = (static_cast<uint64_t>(layout->size_of_headers) + layout->section_alignment - 1) /
                          layout->section_alignment * layout->section_alignment;
  for (uint16_t i = 0; i < count; ++i) {
    const uint64_t h = table + 40ull * i;
    Section s;
    s.name = section_name(r.file, h);
    s.virtual_size = r.u32(h + 8);
    s.virtual_address = r.u32(h + 12);
    const uint32_t raw_size = r.u32(h + 16);
    s.raw_offset = r.u32(h + 20);
    const uint32_t characteristics = r.u32(h + 36);
    s.readable = (characteristics & kScnRead) != 0;
    s.writable = (characteristics & kScnWrite) != 0;
    // The code flag alone also makes a section executable, so it must then not be writable, and it
    // may hold the entry point.
    s.executable = (characteristics & (kScnExecute | kScnCode)) != 0;
    const std::string label = "section " + std::to_string(i + 1) + " (" + s.name + ")";
    // This must precede the clamp below, or a zero virtual size would cut the data to nothing.
    if (s.virtual_size == 0) s.virtual_size = raw_size;
    // Raw data is padded in the file and may exceed the memory size: raw 0x200 with virtual 0x150
    // copies 0x150 bytes, while virtual 0x1000 leaves 0xE00 zero bytes.
    s.raw_size = raw_size < s.virtual_size ? raw_size : s.virtual_size;
    // The full raw size is tested, not the clamped one, so a file cut off inside the padding is
    // refused as well.
    if (s.raw_size != 0 && !r.fits(s.raw_offset, raw_size))
      return fail(error, label + ": its data (" + hex(s.raw_offset) + " + " + hex(raw_size) +
                             ") goes beyond the end of the file (" + hex(r.file.size()) + " bytes)");
    if (s.virtual_address % layout->section_alignment != 0)
      return fail(error, label + ": address " + hex(s.virtual_address) + " is not section-aligned");
    if (s.virtual_address < previous_end)
      return fail(error, label + ": address " + hex(s.virtual_address) + " overlaps the headers or the section before");
    // Widened to 64 bits so that a section near 4 GB cannot wrap past the size check.
    const uint64_t end = static_cast<uint64_t>(s.virtual_address) + s.virtual_size;
    if (end > layout->size_of_image)
      return fail(error, label + ": it ends at " + hex(end) + ", beyond the image size " + hex(layout->size_of_image));
    if (s.writable && s.executable) return fail(error, label + ": it is both writable and executable");
    previous_end = end;
    layout->sections.push_back(s);
  }
  return true;
}

// Entry point 0 is refused too, since sections start after the headers.
bool entry_in_code(const PeLayout& layout) {
  for (const Section& s : layout.sections)
    if (s.executable && layout.entry_point >= s.virtual_address &&
        layout.entry_point - s.virtual_address < s.virtual_size)
      return true;
  return false;
}

}  // namespace

bool parse_pe(const std::vector<uint8_t>& file, PeLayout* layout, std::string* error) {
  *layout = {};
  const Reader r{file};
  if (!r.fits(0, 64) || file[0] != 'M' || file[1] != 'Z') return fail(error, "not a PE file (no MZ header)");
  const uint64_t pe = r.u32(0x3C);
  if (!r.fits(pe, 24)) return fail(error, "the PE header offset " + hex(pe) + " lies beyond the end of the file");
  if (file[pe] != 'P' || file[pe + 1] != 'E' || file[pe + 2] != 0 || file[pe + 3] != 0)
    return fail(error, "not a PE file (no PE signature at " + hex(pe) + ")");

  const uint16_t machine = r.u16(pe + 4);
  if (machine != kMachineX64) return fail(error, "not an x64 image (machine " + hex(machine) + ", expected 0x8664)");
  const uint16_t section_count = r.u16(pe + 6);
  const uint16_t optional_size = r.u16(pe + 20);
  const uint16_t characteristics = r.u16(pe + 22);
  const uint64_t opt = pe + 24;
  if (optional_size < kOptDataDirectories || !r.fits(opt, optional_size))
    return fail(error,
                "the optional header (" + std::to_string(optional_size) + " bytes) is short or goes beyond the file");
  const uint16_t magic = r.u16(opt + kOptMagic);
  if (magic != kMagicPe32Plus) return fail(error, "not a PE32+ image (optional header magic " + hex(magic) + ")");

  layout->subsystem = r.u16(opt + kOptSubsystem);
  if (layout->subsystem != kSubsystemEfiApplication && layout->subsystem != kSubsystemEfiBootServiceDriver &&
      layout->subsystem != kSubsystemEfiRuntimeDriver)
    return fail(error, "subsystem " + std::to_string(layout->subsystem) +
                           " is not an EFI application or driver (10, 11 or 12)");

  layout->entry_point = r.u32(opt + kOptEntryPoint);
  layout->image_base = r.u64(opt + kOptImageBase);
  layout->section_alignment = r.u32(opt + kOptSectionAlignment);
  layout->size_of_image = r.u32(opt + kOptSizeOfImage);
  layout->size_of_headers = r.u32(opt + kOptSizeOfHeaders);
  layout->relocations_stripped = (characteristics & kFileRelocsStripped) != 0;

  if (layout->section_alignment < kPageSize || layout->section_alignment % kPageSize != 0)
    return fail(error, "section alignment " + hex(layout->section_alignment) + " is not a multiple of the 4 KB page");
  if (layout->size_of_image == 0 || layout->size_of_image > kMaxImageSize)
    return fail(error, "image size " + hex(layout->size_of_image) + " is zero or over 256 MB");
  if (layout->size_of_headers > file.size())
    return fail(error, "the headers (" + hex(layout->size_of_headers) + " bytes) go beyond the end of the file (" +
                           hex(file.size()) + " bytes)");
  if (layout->size_of_headers > layout->size_of_image)
    return fail(error, "the headers (" + hex(layout->size_of_headers) + " bytes) are larger than the image");

  const uint32_t directory_count = r.u32(opt + kOptNumberOfRvaAndSizes);
  const uint64_t directory_room = (optional_size - kOptDataDirectories) / 8;
  if (directory_count > 16 || directory_count > directory_room)
    return fail(error, std::to_string(directory_count) + " data directories do not fit the optional header");
  auto directory = [&](uint32_t index, uint32_t* rva, uint32_t* size) {
    *rva = index < directory_count ? r.u32(opt + kOptDataDirectories + 8ull * index) : 0;
    *size = index < directory_count ? r.u32(opt + kOptDataDirectories + 8ull * index + 4) : 0;
  };
  uint32_t rva = 0;
  uint32_t size = 0;
  directory(kDirImport, &rva, &size);
  if (rva != 0 || size != 0) return fail(error, "it has an import table: an EFI image must import nothing");
  directory(kDirDelayImport, &rva, &size);
  if (rva != 0 || size != 0) return fail(error, "it has a delay-load import table: an EFI image must import nothing");
  directory(kDirBaseRelocation, &layout->relocation_rva, &layout->relocation_size);
  if (layout->relocation_size != 0 &&
      !bytes::fits(layout->size_of_image, layout->relocation_rva, layout->relocation_size))
    return fail(error, "the base relocation table lies outside the image");
  directory(kDirExport, &layout->export_rva, &layout->export_size);
  if (layout->export_size != 0 && !bytes::fits(layout->size_of_image, layout->export_rva, layout->export_size))
    return fail(error, "the export table lies outside the image");

  if (section_count == 0 || section_count > kMaxSections)
    return fail(error, std::to_string(section_count) + " sections (expected 1 to 96)");
  const uint64_t table = opt + optional_size;
  const uint64_t table_size = 40ull * section_count;
  if (!r.fits(table, table_size) || table + table_size > layout->size_of_headers)
    return fail(error, "the section table goes beyond the headers or the file");
  if (!check_sections(r, table, section_count, layout, error)) return false;
  if (!entry_in_code(*layout))
    return fail(error, "the entry point " + hex(layout->entry_point) + " is not inside an executable section");
  return true;
}

// The NUL-terminated name at rva equals `name`; false when it runs past the image.
bool export_name_is(const efi::ByteView& image, uint32_t rva, const std::string& name) {
  for (size_t i = 0; i <= name.size(); ++i) {
    UINT8 c = 0;
    if (!image.read_u8(static_cast<uint64_t>(rva) + i, &c)) return false;
    if (c != (i < name.size() ? static_cast<uint8_t>(name[i]) : 0)) return false;
  }
  return true;
}

bool find_export(const uint8_t* image, const PeLayout& layout, const std::string& name, uint32_t* rva,
                 std::string* error) {
  const efi::ByteView view(image, layout.size_of_image);
  if (layout.export_size < kExportDirectorySize ||
      !bytes::fits(layout.size_of_image, layout.export_rva, kExportDirectorySize))
    return fail(error, "the image has no export table");
  const uint64_t dir = layout.export_rva;
  const uint32_t functions = view.u32_or_zero(dir + kExpNumberOfFunctions);
  const uint32_t names = view.u32_or_zero(dir + kExpNumberOfNames);
  const uint32_t function_table = view.u32_or_zero(dir + kExpAddressOfFunctions);
  const uint32_t name_table = view.u32_or_zero(dir + kExpAddressOfNames);
  const uint32_t ordinal_table = view.u32_or_zero(dir + kExpAddressOfNameOrdinals);
  if (!bytes::fits(layout.size_of_image, name_table, 4ull * names) ||
      !bytes::fits(layout.size_of_image, ordinal_table, 2ull * names) ||
      !bytes::fits(layout.size_of_image, function_table, 4ull * functions))
    return fail(error, "the export table's name, ordinal or function list lies outside the image");
  for (uint32_t i = 0; i < names; ++i) {
    if (!export_name_is(view, view.u32_or_zero(name_table + 4ull * i), name)) continue;
    const uint16_t ordinal = view.u16_or_zero(ordinal_table + 2ull * i);
    if (ordinal >= functions) return fail(error, "the export " + name + " has an ordinal past the function list");
    const uint32_t target = view.u32_or_zero(function_table + 4ull * ordinal);
    if (target >= layout.export_rva && target - layout.export_rva < layout.export_size)
      return fail(error, "the export " + name + " is forwarded to another image");
    *rva = target;
    return true;
  }
  return fail(error, "the image exports no " + name);
}

// Walks the table block by block: an 8-byte header with page and block size, then 2-byte entries.
// On failure the targets already handled stay patched, so the image must be discarded.
bool apply_relocations(uint8_t* image, const PeLayout& layout, uint64_t delta, std::string* error) {
  const uint8_t* table = image + layout.relocation_rva;
  const uint32_t size = layout.relocation_size;
  uint32_t offset = 0;
  while (offset < size) {
    UINT32 page = 0;
    UINT32 block = 0;
    if (!bytes::read_u32(table, size, offset, &page) || !bytes::read_u32(table, size, offset + 4, &block))
      return fail(error, "base relocation block at " + hex(offset) + " is cut short");
    // A block size of 0 would never advance offset and loop forever; below 8 there is not even
    // room for the header.
    if (block < 8 || block % 2 != 0 || !bytes::fits(size, offset, block))
      return fail(error, "base relocation block at " + hex(offset) + " has a bad size " + hex(block));
    for (uint32_t e = offset + 8; e + 2 <= offset + block; e += 2) {
      UINT16 entry = 0;
      // Inside: the whole block fits the table.
      (void)bytes::read_u16(table, size, e, &entry);
      // Entry 0xA010 in the block for page 0x2000 has type 10 and low bits 0x010, so the 8 bytes
      // at 0x2010 are adjusted.
      const uint16_t type = entry >> 12;
      // Absolute entries are padding that brings a block to a 4-byte boundary.
      if (type == kRelAbsolute) continue;
      if (type != kRelDir64)
        return fail(error, "base relocation type " + std::to_string(type) + " is not supported (only DIR64)");
      const uint64_t target = static_cast<uint64_t>(page) + (entry & 0xFFF);
      if (!bytes::fits(layout.size_of_image, target, 8))
        return fail(error, "base relocation target " + hex(target) + " lies outside the image");
      UINT64 value = 0;
      // Inside: the target was checked just above.
      (void)bytes::read_u64(image, layout.size_of_image, target, &value);
      // The sum wraps modulo 2^64: moving from 0x10000 down to 0x8000 adds 2^64 - 0x8000, which
      // subtracts 0x8000.
      bytes::write_u64(image, target, value + delta);
    }
    offset += block;
  }
  return true;
}

}  // namespace sim::pe
