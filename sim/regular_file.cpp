#include "sim/regular_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {
namespace {

constexpr size_t kPage = 4096;
// Buffers this large are asked for in huge pages: a read of many megabytes then
// faults a few times instead of once per 4 KB page.
constexpr size_t kHugePage = 2u << 20;

int64_t modified_ns(const struct stat& info) {
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

std::string changed(uint64_t at_open, uint64_t now) {
  return "changed while it was read (" + std::to_string(at_open) + " bytes when opened, " + std::to_string(now) +
         " now)";
}

}  // namespace

const char* irregular_kind(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a file";
}

std::optional<RegularFile> RegularFile::open(const std::string& path, std::string* why) {
  // Examined before it is opened: a FIFO, socket or device is refused by its
  // kind and never opened (opening a socket fails without saying why; a device
  // may act on being opened).
  struct stat named = {};
  if (::stat(path.c_str(), &named) != 0) {
    *why = std::strerror(errno);
    return std::nullopt;
  }
  if (const char* kind = irregular_kind(named.st_mode)) {
    *why = std::string(kind) + ", not a regular file";
    return std::nullopt;
  }
  // O_NONBLOCK: should a FIFO take the name in between, opening it must not
  // wait for a writer; the open file must be the one examined.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *why = std::strerror(errno);
    return std::nullopt;
  }
  struct stat info = {};
  if (::fstat(fd, &info) != 0) {
    *why = std::strerror(errno);
    ::close(fd);
    return std::nullopt;
  }
  if (const char* kind = irregular_kind(info.st_mode)) {
    *why = std::string(kind) + ", not a regular file";
    ::close(fd);
    return std::nullopt;
  }
  if (info.st_dev != named.st_dev || info.st_ino != named.st_ino) {
    *why = "replaced while it was opened";
    ::close(fd);
    return std::nullopt;
  }
  return RegularFile(fd, static_cast<uint64_t>(info.st_size), sim::modified_ns(info));
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(other.fd_), size_(other.size_), mtime_ns_(other.mtime_ns_) {
  other.fd_ = -1;
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    mtime_ns_ = other.mtime_ns_;
    other.fd_ = -1;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

FileBytes::FileBytes(FileBytes&& other) noexcept : data_(other.data_), size_(other.size_), mapped_(other.mapped_) {
  other.data_ = nullptr;
  other.size_ = other.mapped_ = 0;
}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = other.data_;
    size_ = other.size_;
    mapped_ = other.mapped_;
    other.data_ = nullptr;
    other.size_ = other.mapped_ = 0;
  }
  return *this;
}

FileBytes::~FileBytes() { release(); }

void FileBytes::release() {
  if (mapped_ != 0) ::munmap(data_, mapped_);
  data_ = nullptr;
  size_ = mapped_ = 0;
}

bool FileBytes::allocate(size_t size) {
  release();
  if (size == 0) return true;
  if (size > SIZE_MAX - kHugePage) return false;
  const size_t length = (size + kPage - 1) / kPage * kPage;
  void* at = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return false;
  if (length >= kHugePage) (void)::madvise(at, length, MADV_HUGEPAGE);  // a hint only: without it, 4 KB pages
  data_ = static_cast<uint8_t*>(at);
  size_ = size;
  mapped_ = length;
  return true;
}

WholeRead read_whole(const RegularFile& file, uint64_t limit, FileBytes* out, std::string* why) {
  out->allocate(0);
  if (file.size() > limit) {
    *why = std::to_string(file.size()) + " bytes, over the limit of " + std::to_string(limit) + " bytes";
    return WholeRead::kTooLarge;
  }
  const size_t size = static_cast<size_t>(file.size());
  FileBytes bytes;
  if (!bytes.allocate(size)) {
    *why = "no memory for its " + std::to_string(size) + " bytes";
    return WholeRead::kCannotRead;
  }
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(file.fd(), bytes.data() + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      return WholeRead::kCannotRead;
    }
    if (n == 0) {
      *why = changed(size, got);
      return WholeRead::kChanged;
    }
    got += static_cast<size_t>(n);
  }
  uint8_t more = 0;
  ssize_t extra = 0;
  do {
    extra = ::pread(file.fd(), &more, 1, static_cast<off_t>(size));
  } while (extra < 0 && errno == EINTR);
  struct stat after = {};
  const bool stated = ::fstat(file.fd(), &after) == 0;
  if (extra != 0 || !stated || static_cast<uint64_t>(after.st_size) != size ||
      modified_ns(after) != file.modified_ns()) {
    *why = changed(size, static_cast<uint64_t>(after.st_size));
    return WholeRead::kChanged;
  }
  *out = std::move(bytes);
  return WholeRead::kRead;
}

}  // namespace sim
