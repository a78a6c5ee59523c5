#include "tools/dxe-host/verify/verify_image_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

// "-" names standard input: a file redirected there is mapped like any other.
std::string opened_path(const std::string& name) { return name == "-" ? "/dev/stdin" : name; }

}  // namespace

const char* form_name(DatabaseForm form) {
  switch (form) {
    case DatabaseForm::SignatureLists:
      return "signature lists";
    case DatabaseForm::Efivarfs:
      return "efivarfs file";
    case DatabaseForm::AuthenticatedUpdate:
      return "authenticated variable update";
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

// A directory fails here (it is no regular file, and no stream can read it) and
// a pipe works.
std::optional<std::vector<uint8_t>> read_whole_file(const std::string& name) {
  const std::string path = opened_path(name);
  // A regular file straight into a buffer of its size: images of many megabytes
  // are read once, without a copy through a stream buffer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st = {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxFile) {
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t got = 0;
    bool failed = false;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed = n < 0;
        break;
      }
      got += static_cast<size_t>(n);
    }
    uint8_t more = 0;
    const bool grew = !failed && got == bytes.size() && ::read(fd, &more, 1) > 0;
    ::close(fd);
    if (failed) return std::nullopt;
    if (!grew) {
      bytes.resize(got);
      return bytes;
    }
  } else if (fd >= 0) {
    ::close(fd);
  }
  // Pipes, devices, and a file that grew while it was read: as a bounded stream.
  std::vector<uint8_t> bytes;
  if (read_input_file(path, kMaxFile, &bytes) != FileRead::kRead) return std::nullopt;
  return bytes;
}

std::optional<ImageBytes> ImageBytes::open(const std::string& name) {
  const std::string path = opened_path(name);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st = {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<uint64_t>(st.st_size) <= kMaxFile) {
    void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map != MAP_FAILED) {
      ImageBytes image;
      image.map_ = map;
      image.mapped_size_ = static_cast<size_t>(st.st_size);
      return image;
    }
  } else if (fd >= 0) {
    ::close(fd);
  }
  std::optional<std::vector<uint8_t>> bytes = read_whole_file(path);
  if (!bytes) return std::nullopt;
  return ImageBytes(std::move(*bytes));
}

ImageBytes::ImageBytes(ImageBytes&& other) noexcept
    : owned_(std::move(other.owned_)), map_(other.map_), mapped_size_(other.mapped_size_) {
  other.map_ = nullptr;
  other.mapped_size_ = 0;
}

ImageBytes& ImageBytes::operator=(ImageBytes&& other) noexcept {
  if (this != &other) {
    if (map_ != nullptr) ::munmap(map_, mapped_size_);
    owned_ = std::move(other.owned_);
    map_ = other.map_;
    mapped_size_ = other.mapped_size_;
    other.map_ = nullptr;
    other.mapped_size_ = 0;
  }
  return *this;
}

ImageBytes::~ImageBytes() {
  if (map_ != nullptr) ::munmap(map_, mapped_size_);
}

std::optional<DatabaseFile> read_database_file(const std::string& path, std::string* why) {
  const std::optional<std::vector<uint8_t>> bytes = read_whole_file(path);
  if (!bytes) {
    *why = "cannot be read";
    return std::nullopt;
  }
  return parse_database_file(*bytes, why);
}

}  // namespace dxe_host
