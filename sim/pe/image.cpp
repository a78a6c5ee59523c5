#include "sim/pe/image.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "sim/input_file.h"

namespace sim::pe {
namespace {

constexpr size_t kPage = 4096;
constexpr size_t kMaxFileSize = 256u << 20;

// Rounds up to whole pages: 0x1001 becomes 0x2000 and 0x1000 stays. The mask needs kPage to be a
// power of two.
size_t page_round(size_t n) { return (n + kPage - 1) & ~(kPage - 1); }

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int protection(const Section& s) {
  int prot = PROT_READ;  // a section that asks for nothing is still readable
  if (s.writable) prot |= PROT_WRITE;
  if (s.executable) prot |= PROT_EXEC;
  return prot;
}

}  // namespace

std::unique_ptr<LoadedImage> LoadedImage::load_file(const std::string& path, std::string* error) {
  // Only a regular file: a FIFO or a device under an image's name is refused
  // with what it is, and nothing blocks on it.
  std::vector<uint8_t> file;
  std::string reason;
  switch (read_input_file(path, kMaxFileSize, &file, &reason)) {
    case FileRead::kRead: break;
    case FileRead::kTooLarge:
      if (error) *error = path + ": not a file of at most 256 MB";
      return nullptr;
    case FileRead::kCannotRead:
      if (error) *error = path + ": cannot read the file (" + reason + ")";
      return nullptr;
  }
  return load(path, file, error);
}

std::unique_ptr<LoadedImage> LoadedImage::load(const std::string& name, const std::vector<uint8_t>& file,
                                               std::string* error) {
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<LoadedImage> image(new LoadedImage());
  image->name_ = base_name(name);
  std::string what;
  if (!parse_pe(file, &image->layout_, &what) || !image->map(file, &what)) {
    if (error) *error = name + ": " + what;
    return nullptr;
  }
  return image;
}

bool LoadedImage::map(const std::vector<uint8_t>& file, std::string* error) {
  const PeLayout& l = layout_;
  mapped_ = page_round(l.size_of_image);
  void* want = nullptr;
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  if (l.relocations_stripped) {
    // Without relocations the image only runs at its preferred address.
    want = reinterpret_cast<void*>(l.image_base);
    flags |= MAP_FIXED_NOREPLACE;
  }
  void* at = mmap(want, mapped_, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (at != MAP_FAILED && want != nullptr && at != want) {
    // A kernel without MAP_FIXED_NOREPLACE takes the address as a hint only.
    munmap(at, mapped_);
    at = MAP_FAILED;
  }
  if (at == MAP_FAILED) {
    *error = l.relocations_stripped ? "its relocations are stripped and its preferred address is taken"
                                    : "cannot map " + std::to_string(mapped_) + " bytes";
    mapped_ = 0;
    return false;
  }
  // From here the destructor unmaps the memory, also when a later step fails.
  base_ = static_cast<uint8_t*>(at);
  std::memcpy(base_, file.data(), l.size_of_headers);
  // raw_size never exceeds virtual_size, and the rest of a section stays zero because anonymous
  // memory starts zeroed.
  for (const Section& s : l.sections)
    if (s.raw_size != 0) std::memcpy(base_ + s.virtual_address, file.data() + s.raw_offset, s.raw_size);

  // The difference wraps modulo 2^64, so an image mapped below its preferred address works too.
  // Patching must come before mprotect, while the pages are still writable.
  const uint64_t delta = reinterpret_cast<uint64_t>(base_) - l.image_base;
  if (delta != 0 && l.relocation_size != 0 && !apply_relocations(base_, l, delta, error)) return false;

  // Headers and gaps read-only, each section as its header says.
  if (mprotect(base_, mapped_, PROT_READ) != 0) {
    *error = "cannot protect the image";
    return false;
  }
  for (const Section& s : l.sections) {
    // Rounding up cannot reach the next section, which parse_pe requires to start on a page
    // boundary at or past the end of this one.
    const size_t length = page_round(s.virtual_size);
    if (length != 0 && mprotect(base_ + s.virtual_address, length, protection(s)) != 0) {
      *error = "cannot protect section " + s.name;
      return false;
    }
  }
  return true;
}

LoadedImage::~LoadedImage() {
  if (base_ != nullptr) munmap(base_, mapped_);
}

EFI_IMAGE_ENTRY_POINT LoadedImage::entry() const {
  return reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(base_ + layout_.entry_point);
}

bool LoadedImage::contains(uint64_t address) const {
  const uint64_t start = reinterpret_cast<uint64_t>(base_);
  // Testing the lower bound first keeps the subtraction from wrapping. The limit is the image
  // size, not the page-rounded mapping.
  return address >= start && address - start < layout_.size_of_image;
}

const Section* LoadedImage::section_at(uint64_t offset) const {
  for (const Section& s : layout_.sections)
    if (offset >= s.virtual_address && offset - s.virtual_address < s.virtual_size) return &s;
  return nullptr;
}

bool LoadedImage::in_code(uint64_t address, size_t length) const {
  if (!contains(address)) return false;
  const uint64_t offset = address - reinterpret_cast<uint64_t>(base_);
  const Section* s = section_at(offset);
  // With a section at 0x1000 of 0x200 bytes, offset 0x11FF leaves 0x200 - 0x1FF = 1 byte, so
  // length 1 passes and 2 fails. Comparing with what is left avoids a sum that could overflow.
  return s != nullptr && s->executable && length <= s->virtual_size - (offset - s->virtual_address);
}

bool LoadedImage::export_address(const std::string& name, uint64_t* address, std::string* error) const {
  uint32_t rva = 0;
  if (!find_export(base_, layout_, name, &rva, error)) return false;
  const uint64_t at = reinterpret_cast<uint64_t>(base_) + rva;
  if (!in_code(at)) {
    *error = "the export " + name + " is not code of the image";
    return false;
  }
  *address = at;
  return true;
}

std::string LoadedImage::describe(uint64_t address) const {
  const uint64_t offset = address - reinterpret_cast<uint64_t>(base_);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "+0x%llX", static_cast<unsigned long long>(offset));
  std::string text = name_ + buffer;
  if (const Section* s = section_at(offset)) {
    std::snprintf(buffer, sizeof buffer, "+0x%llX", static_cast<unsigned long long>(offset - s->virtual_address));
    text += " (" + s->name + buffer + ")";
  }
  return text;
}

}  // namespace sim::pe
