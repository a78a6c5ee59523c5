// The loader's PE32+ checks and its DIR64 relocation pass over any file, without
// mapping or running anything. The input is the file itself (when it starts with
// 'M') or a small valid image edited by the input (3-byte groups: a byte at a
// 16-bit offset), so the edits reach the section and relocation checks. Invariants: a
// refusal says why; an accepted layout lies inside the file and the image; the
// relocations, applied to an exact-size copy of the image, either say why they
// are refused or touch only the image; the export lookup on that copy reads only
// the image and says why it finds nothing.
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/pe/pe_file.h"
#include "tests/binary/test_image.h"

namespace {

constexpr uint64_t kMaxMappedImage = 1u << 20;  // larger images are checked, not laid out

const std::vector<uint8_t>& template_image() {
  static const std::vector<uint8_t>* image = [] {
    test_image::Spec s;
    s.code = {0x48, 0x8B, 0x05, 0xF9, 0x0F, 0x00, 0x00, 0xC3};
    s.data = std::vector<uint8_t>(0x40, 0x11);
    s.dir64 = {test_image::kDataRva, test_image::kDataRva + 8, test_image::kDataRva + 0x18};
    return new std::vector<uint8_t>(test_image::build(s));
  }();
  return *image;
}

std::vector<uint8_t> file_from(const uint8_t* data, size_t size) {
  if (size == 0 || data[0] == 'M') return std::vector<uint8_t>(data, data + size);
  std::vector<uint8_t> file = template_image();
  size_t i = 1;
  if (i < size && (data[i] & 0x80) != 0) file.resize((data[i] & 0x7F) * 32u);  // sometimes cut it short
  for (++i; i + 3 <= size; i += 3) {
    const size_t at = (data[i] | (data[i + 1] << 8)) % template_image().size();
    if (at < file.size()) file[at] = data[i + 2];
  }
  return file;
}

void check_layout(const std::vector<uint8_t>& file, const sim::pe::PeLayout& l) {
  if (l.size_of_headers > file.size() || l.size_of_headers > l.size_of_image) std::abort();
  if (l.section_alignment == 0 || l.section_alignment % 4096 != 0) std::abort();
  if (l.relocation_size != 0 && uint64_t{l.relocation_rva} + l.relocation_size > l.size_of_image) std::abort();
  if (l.sections.empty()) std::abort();
  uint64_t previous_end = l.size_of_headers;
  bool entry_in_code = false;
  for (const sim::pe::Section& s : l.sections) {
    if (s.raw_size > s.virtual_size) std::abort();
    if (s.raw_size != 0 && uint64_t{s.raw_offset} + s.raw_size > file.size()) std::abort();
    if (s.virtual_address % l.section_alignment != 0 || s.virtual_address < previous_end) std::abort();
    if (uint64_t{s.virtual_address} + s.virtual_size > l.size_of_image) std::abort();
    if (s.writable && s.executable) std::abort();
    if (s.executable && l.entry_point >= s.virtual_address && l.entry_point - s.virtual_address < s.virtual_size)
      entry_in_code = true;
    previous_end = uint64_t{s.virtual_address} + s.virtual_size;
  }
  if (!entry_in_code) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x8000) return 0;
  const std::vector<uint8_t> file = file_from(data, size);
  sim::pe::PeLayout layout;
  std::string error;
  if (!sim::pe::parse_pe(file, &layout, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  check_layout(file, layout);
  if (layout.size_of_image > kMaxMappedImage) return 0;

  // Lay the image out as the loader maps it, in a block of exactly its size.
  std::vector<uint8_t> image(layout.size_of_image, 0);
  std::copy(file.begin(), file.begin() + layout.size_of_headers, image.begin());
  for (const sim::pe::Section& s : layout.sections)
    std::copy(file.begin() + s.raw_offset, file.begin() + s.raw_offset + s.raw_size, image.begin() + s.virtual_address);
  error.clear();
  if (!sim::pe::apply_relocations(image.data(), layout, 0x10000, &error) && error.empty()) std::abort();
  uint32_t rva = 0;
  error.clear();
  if (!sim::pe::find_export(image.data(), layout, "Entry", &rva, &error) && error.empty()) std::abort();
  return 0;
}
