#include "sim/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {
namespace {

void say(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
}

// Empty when the file may be read: a regular file; otherwise why not.
std::string refusal(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return "";
  if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  const std::string kind = special_file_kind(info.st_mode);
  return (kind.empty() ? std::string("not") : kind + ", not") + " a regular file";
}

template <typename Buffer>
FileRead read_bounded(const std::string& path, size_t limit, Buffer* out, std::string* why) {
  out->clear();
  std::optional<RegularFile> file = RegularFile::open(path, why);
  if (!file) return FileRead::kCannotRead;
  if (file->size() <= limit) out->reserve(static_cast<size_t>(file->size()));
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = read(file->fd(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      say(why, std::strerror(errno));
      out->clear();
      return FileRead::kCannotRead;
    }
    if (n == 0) break;
    out->insert(out->end(), chunk, chunk + n);
    if (out->size() > limit) {
      out->clear();
      return FileRead::kTooLarge;
    }
  }
  return FileRead::kRead;
}

}  // namespace

std::string special_file_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "";
}

std::optional<RegularFile> RegularFile::open(const std::string& path, std::string* why) {
  // Examined before it is opened: a FIFO or a device is never opened at all.
  struct stat named = {};
  if (::stat(path.c_str(), &named) != 0) {
    say(why, std::strerror(errno));
    return std::nullopt;
  }
  if (std::string no = refusal(named); !no.empty()) {
    say(why, no);
    return std::nullopt;
  }
  // Non-blocking, without taking a terminal, in case another file took the
  // name in between; the open file must be the one examined.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    say(why, std::strerror(errno));
    return std::nullopt;
  }
  struct stat opened = {};
  std::string no;
  if (::fstat(fd, &opened) != 0) {
    no = std::strerror(errno);
  } else if (no = refusal(opened); no.empty() && (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)) {
    no = "replaced while it was opened";
  }
  const int flags = no.empty() ? ::fcntl(fd, F_GETFL) : 0;
  if (no.empty() && (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) no = std::strerror(errno);
  if (!no.empty()) {
    ::close(fd);
    say(why, no);
    return std::nullopt;
  }
  return RegularFile(fd, static_cast<uint64_t>(opened.st_size));
}

RegularFile::RegularFile(RegularFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

int RegularFile::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

FileRead read_input_file(const std::string& path, size_t limit, std::vector<uint8_t>* bytes, std::string* why) {
  return read_bounded(path, limit, bytes, why);
}

FileRead read_input_file(const std::string& path, size_t limit, std::string* text, std::string* why) {
  return read_bounded(path, limit, text, why);
}

}  // namespace sim
