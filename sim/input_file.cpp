#include "sim/input_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/regular_file.h"

namespace sim {
namespace {

// Reads fd to its end, at most limit bytes.
template <typename Buffer>
FileRead read_to_end(int fd, size_t limit, Buffer* out, std::string* why) {
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (why != nullptr) *why = std::strerror(errno);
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

template <typename Buffer>
FileRead read_bounded(const std::string& path, size_t limit, Buffer* out, std::string* why) {
  out->clear();
  std::string reason;
  const std::optional<RegularFile> file = RegularFile::open(path, &reason);
  if (!file) {
    if (why != nullptr) *why = reason;
    return FileRead::kCannotRead;
  }
  if (file->size() <= limit) out->reserve(static_cast<size_t>(file->size()));
  // Read to the end, not to the size at open: a file that grows past the bound
  // while it is read is refused all the same.
  return read_to_end(file->fd(), limit, out, why);
}

}  // namespace

FileRead read_input_file(const std::string& path, size_t limit, std::vector<uint8_t>* bytes, std::string* why) {
  return read_bounded(path, limit, bytes, why);
}

FileRead read_input_file(const std::string& path, size_t limit, std::string* text, std::string* why) {
  return read_bounded(path, limit, text, why);
}

FileRead read_standard_input(size_t limit, std::vector<uint8_t>* bytes, std::string* why) {
  bytes->clear();
  return read_to_end(STDIN_FILENO, limit, bytes, why);
}

FileRead read_standard_input(size_t limit, std::string* text, std::string* why) {
  text->clear();
  return read_to_end(STDIN_FILENO, limit, text, why);
}

}  // namespace sim
