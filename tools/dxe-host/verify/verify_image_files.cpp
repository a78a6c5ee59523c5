#include "tools/dxe-host/verify/verify_image_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/regular_file.h"
#include "tools/dxe-host/core/input_file.h"

namespace dxe_host {

namespace {

constexpr size_t kMaxFile = 256u << 20;  // images and databases alike
constexpr size_t kListHeader = 28;
constexpr size_t kOwnerSize = 16;
constexpr size_t kEfiTimeSize = 16;
constexpr size_t kGuidCertHeader = 24;  // WIN_CERTIFICATE (8) + CertType GUID (16)
constexpr uint16_t kWinCertRevision = 0x0200;
constexpr uint16_t kWinCertTypeEfiGuid = 0x0EF1;
// EFI_CERT_TYPE_PKCS7_GUID 4AAFD29D-68DF-49EE-8AA9-347D375665A7 as stored.
constexpr uint8_t kPkcs7Guid[16] = {0x9D, 0xD2, 0xAF, 0x4A, 0xDF, 0x68, 0xEE, 0x49,
                                    0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7};
// Attribute bits a variable may carry (NV, BS, RT, hardware error record,
// authenticated, time-based authenticated, append write).
constexpr uint32_t kKnownAttributes = 0x7F;

uint32_t u32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

std::string hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

std::string at(size_t offset, const std::string& what) { return "at byte " + std::to_string(offset) + ", " + what; }

std::string efivarfs_problem(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 4) return "shorter than the 4-byte attributes";
  const uint32_t attributes = u32(bytes.data());
  if (attributes == 0 || (attributes & ~kKnownAttributes) != 0)
    return "attributes " + hex32(attributes) + " are not variable attributes";
  const std::string lists = signature_lists_problem(bytes.data() + 4, bytes.size() - 4);
  return lists.empty() ? "" : "after the attributes, " + lists;
}

std::string authenticated_problem(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < kEfiTimeSize + kGuidCertHeader)
    return "shorter than the EFI_TIME and WIN_CERTIFICATE_UEFI_GUID header";
  const uint8_t* cert = bytes.data() + kEfiTimeSize;
  const uint32_t length = u32(cert);
  if (u16(cert + 4) != kWinCertRevision || u16(cert + 6) != kWinCertTypeEfiGuid)
    return "no WIN_CERTIFICATE_UEFI_GUID (revision 0x0200, type 0x0EF1) after the EFI_TIME";
  if (std::memcmp(cert + 8, kPkcs7Guid, sizeof kPkcs7Guid) != 0) return "its CertType is not EFI_CERT_TYPE_PKCS7_GUID";
  if (length < kGuidCertHeader || length > bytes.size() - kEfiTimeSize)
    return "its dwLength " + std::to_string(length) + " does not fit the file";
  const size_t start = kEfiTimeSize + length;
  const std::string lists = signature_lists_problem(bytes.data() + start, bytes.size() - start);
  return lists.empty() ? "" : "after the authentication header, " + lists;
}

// "-": what a user pipes or redirects in, read whole once.
std::optional<std::vector<uint8_t>> standard_input(std::string* why) {
  std::vector<uint8_t> bytes;
  std::string reason;
  const FileRead read = sim::read_standard_input(kMaxFile, &bytes, &reason);
  if (read == FileRead::kRead) return bytes;
  if (why != nullptr) *why = read == FileRead::kTooLarge ? "over " + std::to_string(kMaxFile >> 20) + " MB" : reason;
  return std::nullopt;
}

}  // namespace

const char* form_name(DatabaseForm form) {
  switch (form) {
    case DatabaseForm::SignatureLists: return "signature lists";
    case DatabaseForm::Efivarfs: return "efivarfs file";
    case DatabaseForm::AuthenticatedUpdate: return "authenticated variable update";
  }
  return "?";
}

std::string signature_lists_problem(const uint8_t* data, size_t size) {
  size_t offset = 0;
  while (offset < size) {
    const size_t left = size - offset;
    if (left < kListHeader) return at(offset, std::to_string(left) + " bytes are left, less than a list header");
    const uint8_t* list = data + offset;
    const uint32_t list_size = u32(list + 16);
    const uint32_t header_size = u32(list + 20);
    const uint32_t entry_size = u32(list + 24);
    if (list_size > left) return at(offset, "SignatureListSize " + std::to_string(list_size) + " runs past the data");
    if (list_size < kListHeader || header_size > list_size - kListHeader)
      return at(offset, "SignatureListSize " + std::to_string(list_size) + " does not hold the list header");
    if (entry_size < kOwnerSize)
      return at(offset, "SignatureSize " + std::to_string(entry_size) + " is below the owner GUID");
    if ((list_size - kListHeader - header_size) % entry_size != 0)
      return at(offset, "the entries do not fill SignatureListSize " + std::to_string(list_size));
    offset += list_size;
  }
  return "";
}

std::optional<DatabaseFile> parse_database_file(const std::vector<uint8_t>& bytes, std::string* why) {
  const std::string raw = signature_lists_problem(bytes.data(), bytes.size());
  if (raw.empty()) return DatabaseFile{DatabaseForm::SignatureLists, bytes};
  const std::string efivarfs = efivarfs_problem(bytes);
  if (efivarfs.empty()) return DatabaseFile{DatabaseForm::Efivarfs, {bytes.begin() + 4, bytes.end()}};
  std::string authenticated;
  if (std::optional<std::vector<uint8_t>> lists = authenticated_update_lists(bytes, &authenticated))
    return DatabaseFile{DatabaseForm::AuthenticatedUpdate, std::move(*lists)};
  *why = "not signature lists (" + raw + "); not an efivarfs file (" + efivarfs +
         "); not an authenticated variable update (" + authenticated + ")";
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> authenticated_update_lists(const std::vector<uint8_t>& bytes, std::string* why) {
  *why = authenticated_problem(bytes);
  if (!why->empty()) return std::nullopt;
  const size_t start = kEfiTimeSize + u32(bytes.data() + kEfiTimeSize);
  return std::vector<uint8_t>(bytes.begin() + static_cast<long>(start), bytes.end());
}

// Only a regular file is read: a folder, FIFO, socket or device is refused with
// what it is (*why), and nothing blocks on opening it.
std::optional<std::vector<uint8_t>> read_whole_file(const std::string& path, std::string* why) {
  std::string reason;
  if (path == "-") return standard_input(why);
  const std::optional<sim::RegularFile> file = sim::RegularFile::open(path, &reason);
  if (file && file->size() <= kMaxFile) {
    // Straight into a buffer of its size: images of many megabytes are read
    // once, without a copy through a stream buffer.
    std::vector<uint8_t> bytes(static_cast<size_t>(file->size()));
    size_t got = 0;
    bool failed = false;
    while (got < bytes.size()) {
      const ssize_t n = ::read(file->fd(), bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed = n < 0;
        break;
      }
      got += static_cast<size_t>(n);
    }
    uint8_t more = 0;
    const bool grew = !failed && got == bytes.size() && ::read(file->fd(), &more, 1) > 0;
    if (failed) {
      if (why != nullptr) *why = std::strerror(errno);
      return std::nullopt;
    }
    if (!grew) {
      bytes.resize(got);
      return bytes;
    }
  }
  // Too large at open, or grown while it was read: bounded, to the end.
  std::vector<uint8_t> bytes;
  if (!file) {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  }
  const FileRead read = read_input_file(path, kMaxFile, &bytes, &reason);
  if (read == FileRead::kRead) return bytes;
  if (why != nullptr) *why = read == FileRead::kTooLarge ? "over " + std::to_string(kMaxFile >> 20) + " MB" : reason;
  return std::nullopt;
}

std::optional<ImageBytes> ImageBytes::open(const std::string& path, std::string* why) {
  std::string reason;
  if (path == "-") {
    std::optional<std::vector<uint8_t>> bytes = standard_input(&reason);
    if (!bytes) {
      *why = "cannot be read: " + reason;
      return std::nullopt;
    }
    ImageBytes image;
    image.input_ = std::move(*bytes);
    image.from_input_ = true;
    return image;
  }
  std::optional<sim::RegularFile> file = sim::RegularFile::open(path, &reason);
  ImageBytes image;
  if (!file || sim::MappedFile::map(*file, path, kMaxFile, &image.file_, &reason) != sim::WholeRead::kRead) {
    *why = "cannot be read: " + reason;
    return std::nullopt;
  }
  return image;
}

bool ImageBytes::changed(std::string* why) const {
  if (from_input_) return false;  // read once, whole
  std::string sizes;
  if (!file_.changed(&sizes)) return false;
  *why = "changed while it was judged (" + sizes + ")";
  return true;
}

std::optional<DatabaseFile> read_database_file(const std::string& path, std::string* why) {
  std::string reason;
  const std::optional<std::vector<uint8_t>> bytes = read_whole_file(path, &reason);
  if (!bytes) {
    *why = "cannot be read (" + reason + ")";
    return std::nullopt;
  }
  return parse_database_file(*bytes, why);
}

}  // namespace dxe_host
