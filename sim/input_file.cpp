/*
 * Both overloads share one template that opens the path, rules out folders and appends chunks
 * until end of file, an error or the limit. On any result but kRead the output is left empty.
 */
#include "sim/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {
namespace {

template <typename Buffer>
FileRead read_bounded(const std::string& path, size_t limit, Buffer* out, std::string* why) {
  out->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (why != nullptr) *why = std::strerror(errno);
    return FileRead::kCannotRead;
  }
  struct stat info = {};
  // A failed fstat only loses the folder check and the reservation; reading still goes ahead.
  if (fstat(fd, &info) != 0) info.st_mode = 0;
  if (S_ISDIR(info.st_mode)) {
    close(fd);
    if (why != nullptr) *why = std::strerror(EISDIR);
    return FileRead::kCannotRead;
  }
  // The reported size is just a hint for reserving memory; pipes and devices have no useful one,
  // so the loop below does the real bounding.
  if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) <= limit)
    out->reserve(static_cast<size_t>(info.st_size));
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      const int error = errno;
      close(fd);
      out->clear();
      if (why != nullptr) *why = std::strerror(error);
      return FileRead::kCannotRead;
    }
    if (n == 0) break;
    out->insert(out->end(), chunk, chunk + n);
    // A file of exactly limit bytes is accepted. The buffer can exceed the limit by at most one
    // chunk before this check.
    if (out->size() > limit) {
      close(fd);
      out->clear();
      return FileRead::kTooLarge;
    }
  }
  close(fd);
  return FileRead::kRead;
}

}  // namespace

FileRead read_input_file(const std::string& path, size_t limit, std::vector<uint8_t>* bytes, std::string* why) {
  return read_bounded(path, limit, bytes, why);
}

FileRead read_input_file(const std::string& path, size_t limit, std::string* text, std::string* why) {
  return read_bounded(path, limit, text, why);
}

}  // namespace sim
