#include "sim/volume_image.h"

#include <cstdio>
#include <cstring>

#include "sim/input_file.h"
#include "sim/text.h"

namespace sim {
namespace {

constexpr size_t kVolumeHeaderFixed = 56;  // up to the block map
constexpr size_t kFileHeader = 24;
constexpr size_t kFileHeader2 = 32;  // with the 64-bit extended size
constexpr uint8_t kLargeFile = 0x01;
constexpr uint8_t kFileDeleted = 0x10;
constexpr uint8_t kFileHeaderInvalid = 0x20;
// A volume image file larger than this is refused before it is read.
constexpr uint64_t kMaxImageFile = 256ull << 20;

// Bounded little-endian reads: the caller has checked that the bytes exist.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le24(const uint8_t* p) { return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16); }
uint32_t le32(const uint8_t* p) { return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16); }
uint64_t le64(const uint8_t* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }
EFI_GUID guid_at(const uint8_t* p) {
  EFI_GUID g;
  g.Data1 = le32(p);
  g.Data2 = le16(p + 4);
  g.Data3 = le16(p + 6);
  std::memcpy(g.Data4, p + 8, 8);
  return g;
}

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

size_t align_up(size_t value, size_t to) { return (value + to - 1) & ~(to - 1); }

bool all_bytes(const uint8_t* p, size_t n, uint8_t value) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != value) return false;
  return true;
}

bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// File types whose body is a list of sections (raw files, pad files and the OEM
// and debug ranges are not).
bool has_sections(EFI_FV_FILETYPE type) { return type >= EFI_FV_FILETYPE_FREEFORM && type <= 0x0F; }

struct FileHeader {
  size_t header_size = 0;
  uint64_t size = 0;
  uint8_t state = 0;  // as with erase polarity 0
};

// Reads the header of a file at `at` when its header checksum holds; the size
// may still lie past the volume.
bool read_file_header(const uint8_t* v, size_t length, size_t at, bool polarity, FileHeader* out) {
  if (length - at < kFileHeader) return false;
  const uint8_t* h = v + at;
  out->header_size = (h[19] & kLargeFile) ? kFileHeader2 : kFileHeader;
  if (length - at < out->header_size) return false;
  out->size = out->header_size == kFileHeader2 ? le64(h + 24) : le24(h + 20);
  out->state = polarity ? static_cast<uint8_t>(~h[23]) : h[23];
  // The header checksum counts the state and the file checksum as zero.
  uint8_t sum = 0;
  for (size_t i = 0; i < out->header_size; ++i)
    if (i != 17 && i != 23) sum = static_cast<uint8_t>(sum + h[i]);
  return sum == 0;
}

// Splits a file's body into its sections. On a failure *bad is where the walk
// stopped, so the caller can tell a following file that this one reaches into.
bool read_sections(const uint8_t* v, size_t body, size_t end, std::vector<FvSection>* out, size_t* bad,
                   std::string* why) {
  size_t at = body;
  while (true) {
    at = align_up(at, 4);
    if (at >= end) return true;
    *bad = at;
    if (end - at < 4) return fail(why, "bytes after its last section at " + hex(at));
    size_t header = 4;
    uint64_t size = le24(v + at);
    if (size == 0xFFFFFF) {
      if (end - at < 8) return fail(why, "a section header at " + hex(at) + " runs past the file");
      header = 8;
      size = le32(v + at + 4);
    }
    if (size < header) return fail(why, "a section at " + hex(at) + " is smaller than its header");
    if (size > end - at) return fail(why, "a section at " + hex(at) + " runs past the file");
    FvSection s;
    s.type = v[at + 3];
    s.data.assign(v + at + header, v + at + size);
    out->push_back(std::move(s));
    at += size;
  }
}

struct VolumeHeader {
  size_t files_start = 0;
  bool polarity = false;
};

bool read_volume_header(const std::vector<uint8_t>& bytes, VolumeImage* out, VolumeHeader* vh, std::string* error) {
  const uint8_t* v = bytes.data();
  const size_t n = bytes.size();
  if (n < kVolumeHeaderFixed + 16)
    return fail(error, "volume header truncated: " + std::to_string(n) + " bytes, a header needs at least 72");
  if (le32(v + 40) != EFI_FVH_SIGNATURE) return fail(error, "not a firmware volume: no \"_FVH\" signature at 0x28");
  out->file_system = guid_at(v + 16);
  if (!guid_equal(out->file_system, EFI_FIRMWARE_FILE_SYSTEM2_GUID) &&
      !guid_equal(out->file_system, EFI_FIRMWARE_FILE_SYSTEM3_GUID))
    return fail(error, "file system " + guid_to_string(out->file_system) + " is not FFS2 or FFS3");
  const uint64_t fv_length = le64(v + 32);
  if (fv_length > n)
    return fail(error, "volume truncated: the header gives " + hex(fv_length) + " bytes, the image has " + hex(n));
  if (fv_length < n) return fail(error, "the header gives " + hex(fv_length) + " bytes but the image has " + hex(n));
  out->attributes = le32(v + 44);
  const size_t header_length = le16(v + 48);
  if (header_length < kVolumeHeaderFixed + 16 || header_length > n || header_length % 2 != 0)
    return fail(error, "header length " + hex(header_length) + " is not an even size of 72 bytes or more");
  uint16_t sum = 0;
  for (size_t i = 0; i < header_length; i += 2) sum = static_cast<uint16_t>(sum + le16(v + i));
  if (sum != 0) return fail(error, "bad volume header checksum (words sum to " + hex(sum) + ", not 0)");
  if (v[55] != EFI_FVH_REVISION) return fail(error, "header revision " + std::to_string(v[55]) + " is not 2");
  // The block map ends with a zero entry inside the header and covers the volume.
  uint64_t covered = 0;
  size_t at = kVolumeHeaderFixed;
  for (;; at += 8) {
    if (header_length - at < 8) return fail(error, "block map has no end entry inside the header");
    const uint32_t blocks = le32(v + at);
    const uint32_t length = le32(v + at + 4);
    if (blocks == 0 && length == 0) break;
    if (blocks == 0 || length == 0) return fail(error, "block map entry at " + hex(at) + " has a zero count or length");
    if (at == kVolumeHeaderFixed) out->block_size = length;
    // Each product is below 2^64 - 2^33 and the sum so far at most the volume's
    // length, so the sum cannot wrap.
    covered += static_cast<uint64_t>(blocks) * length;
    if (covered > fv_length) break;
  }
  if (covered != fv_length)
    return fail(error, "block map covers " + hex(covered) + " bytes, the volume has " + hex(fv_length));
  vh->polarity = (out->attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  vh->files_start = header_length;
  const size_t ext = le16(v + 52);
  if (ext != 0) {
    if (ext < header_length || ext > n || n - ext < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER))
      return fail(error, "extended header at " + hex(ext) + " lies outside the volume");
    const uint32_t ext_size = le32(v + ext + 16);
    if (ext_size < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) || ext_size > n - ext)
      return fail(error, "extended header at " + hex(ext) + " has size " + hex(ext_size));
    out->named = true;
    out->name = guid_at(v + ext);
    vh->files_start = ext + ext_size;
  }
  vh->files_start = align_up(vh->files_start, 8);
  return true;
}

// The message for a file whose body does not split into sections: when a valid
// file header lies inside its extent where the sections stop, the two overlap.
std::string section_error(const uint8_t* v, size_t n, bool polarity, size_t file_at, size_t file_end, size_t bad,
                          const std::string& why) {
  for (size_t at = align_up(bad, 8); at < file_end && n - at >= kFileHeader; at += 8) {
    FileHeader other;
    if (read_file_header(v, n, at, polarity, &other) && other.size >= other.header_size)
      return "files overlap: the file at " + hex(file_at) + " (" + hex(file_end - file_at) +
             " bytes) reaches into the file at " + hex(at);
  }
  return "file at " + hex(file_at) + ": " + why;
}

// The data checksum of a file whose body runs from `body` to `end`: the sum of
// the body and the checksum byte is zero, or an unchecked file holds 0xAA.
bool data_checksum_holds(const uint8_t* v, size_t at, size_t body, size_t end) {
  if (v[at + 19] & FFS_ATTRIB_CHECKSUM) {
    uint8_t sum = v[at + 17];
    for (size_t i = body; i < end; ++i) sum = static_cast<uint8_t>(sum + v[i]);
    return sum == 0;
  }
  return v[at + 17] == FFS_FIXED_CHECKSUM;
}

}  // namespace

bool parse_ffs_file(const std::vector<uint8_t>& bytes, FvFile* out, std::string* error) {
  *out = FvFile();
  const uint8_t* v = bytes.data();
  const size_t n = bytes.size();
  if (n >= kVolumeHeaderFixed && le32(v + 40) == EFI_FVH_SIGNATURE)
    return fail(error, "a firmware volume, not an FFS file");
  if (n < kFileHeader)
    return fail(error,
                "not an FFS file: " + std::to_string(n) + " bytes, a file header has " + std::to_string(kFileHeader));
  FileHeader fh;
  if (!read_file_header(v, n, 0, true, &fh)) {
    if (n < fh.header_size) return fail(error, "not an FFS file: its header is truncated");
    return fail(error, "not an FFS file: bad header checksum");
  }
  if (fh.size < fh.header_size)
    return fail(error, "not an FFS file: its size " + hex(fh.size) + " is smaller than its header");
  if (fh.size > n)
    return fail(error, "not an FFS file: its size " + hex(fh.size) + " runs past the " + hex(n) + " bytes given");
  if (fh.size < n) return fail(error, std::to_string(n - fh.size) + " bytes after the file's end at " + hex(fh.size));
  const bool header_valid = (fh.state & EFI_FILE_HEADER_VALID) && !(fh.state & kFileHeaderInvalid);
  const bool live = (fh.state & EFI_FILE_DATA_VALID) && !(fh.state & kFileDeleted);
  if (!header_valid || !live)
    return fail(error, "the file is not live in a volume of erase polarity 1 (state " + hex(v[23]) + ")");
  out->name = guid_at(v);
  out->type = v[18];
  if (!data_checksum_holds(v, 0, fh.header_size, n)) return fail(error, "bad file checksum");
  size_t bad = 0;
  std::string why;
  if (has_sections(out->type) && !read_sections(v, fh.header_size, n, &out->sections, &bad, &why))
    return fail(error, why);
  out->stored_body.assign(v + fh.header_size, v + n);
  return true;
}

bool parse_volume_image(const std::vector<uint8_t>& bytes, VolumeImage* out, std::string* error) {
  *out = VolumeImage();
  VolumeHeader vh;
  if (!read_volume_header(bytes, out, &vh, error)) return false;
  const uint8_t* v = bytes.data();
  const size_t n = bytes.size();
  const uint8_t erased = vh.polarity ? 0xFF : 0x00;
  size_t at = vh.files_start;
  while (at < n) {
    const size_t left = n - at;
    // Free space runs to the end of the volume, erased.
    if (all_bytes(v + at, left < kFileHeader ? left : kFileHeader, erased)) {
      if (!all_bytes(v + at, left, erased)) {
        size_t bad = at;
        while (v[bad] == erased) ++bad;
        return fail(error, "free space from " + hex(at) + " is not erased: data at " + hex(bad));
      }
      break;
    }
    if (left < kFileHeader) return fail(error, "file header at " + hex(at) + " truncated by the end of the volume");
    FileHeader fh;
    if (!read_file_header(v, n, at, vh.polarity, &fh)) {
      if (left < fh.header_size)
        return fail(error, "file header at " + hex(at) + " truncated by the end of the volume");
      return fail(error, "file at " + hex(at) + ": bad header checksum");
    }
    const EFI_GUID name = guid_at(v + at);
    const uint8_t type = v[at + 18];
    const uint8_t attributes = v[at + 19];
    if (fh.size < fh.header_size)
      return fail(error, "file at " + hex(at) + ": size " + hex(fh.size) + " is smaller than its header");
    if (fh.size > left)
      return fail(
          error, "file at " + hex(at) + " truncated: its size " + hex(fh.size) + " runs past the volume end " + hex(n));
    const size_t end = at + static_cast<size_t>(fh.size);
    const bool header_valid = (fh.state & EFI_FILE_HEADER_VALID) && !(fh.state & kFileHeaderInvalid);
    if (!header_valid) return fail(error, "file at " + hex(at) + ": header not valid (state " + hex(fh.state) + ")");
    const bool live = (fh.state & EFI_FILE_DATA_VALID) && !(fh.state & kFileDeleted);
    if (live && type != EFI_FV_FILETYPE_FFS_PAD) {
      const size_t body = at + fh.header_size;
      FvFile file;
      file.name = name;
      file.type = type;
      file.stored_body.assign(v + body, v + end);
      size_t bad = body;
      std::string why;
      const bool sections_ok = !has_sections(type) || read_sections(v, body, end, &file.sections, &bad, &why);
      // A file that reaches into the next one fails its checksum too: say which.
      const std::string section_problem =
          sections_ok ? std::string() : section_error(v, n, vh.polarity, at, end, bad, why);
      const bool overlap = section_problem.rfind("files overlap", 0) == 0;
      if (!overlap && !data_checksum_holds(v, at, body, end)) {
        if (attributes & FFS_ATTRIB_CHECKSUM)
          return fail(error, "file at " + hex(at) + " (" + guid_to_string(name) + "): bad file checksum");
        return fail(error, "file at " + hex(at) + " (" + guid_to_string(name) + "): bad file checksum (" +
                               hex(v[at + 17]) + " where an unchecked file has 0xAA)");
      }
      if (!sections_ok) return fail(error, section_problem);
      for (const FvFile& earlier : out->files)
        if (guid_equal(earlier.name, name))
          return fail(error, "file at " + hex(at) + ": a second file named " + guid_to_string(name));
      out->files.push_back(std::move(file));
      out->file_offsets.push_back(at);
    }
    at = align_up(end, 8);
  }
  out->bytes = bytes;
  return true;
}

bool load_volume_image(const std::string& path, VolumeImage* out, std::string* error) {
  // Only a regular file, read with a bound, so a FIFO cannot block and a growing
  // file cannot fill memory.
  std::vector<uint8_t> bytes;
  std::string reason;
  switch (read_input_file(path, kMaxImageFile, &bytes, &reason)) {
    case FileRead::kRead: break;
    case FileRead::kTooLarge: return fail(error, path + ": larger than a volume image may be (256 MiB)");
    case FileRead::kCannotRead: return fail(error, path + ": cannot be read (" + reason + ")");
  }
  std::string why;
  if (!parse_volume_image(bytes, out, &why)) return fail(error, path + ": " + why);
  return true;
}

}  // namespace sim
