// Files the user names (scenarios, data files, efivarfs folders, signature
// databases, updates, configuration dumps, images) are opened through one door:
// only a regular file is read. A folder, a FIFO, a socket or a device is refused
// with the reason before a byte is read, and nothing is opened in a way that can
// block: the path is examined first, opened non-blocking, and the open file must
// be the regular file examined (a swap under the name in between is refused).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// A regular file open for reading (blocking reads again); closed with the object.
class RegularFile {
 public:
  // nullopt with *why ("Is a directory", "a FIFO, not a regular file", the
  // system's reason for a failed open) when the path names no regular file.
  static std::optional<RegularFile> open(const std::string& path, std::string* why = nullptr);

  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  int fd() const { return fd_; }
  // The size the file had when it was opened.
  uint64_t size() const { return size_; }
  // Hands the descriptor over; the caller closes it.
  int release();

 private:
  RegularFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  uint64_t size_ = 0;
};

// What a file that is not a regular one is, for the reason given: "a FIFO",
// "a socket", "a character device", "a block device", "a symbolic link", or ""
// for a regular file or a folder.
std::string special_file_kind(mode_t mode);

enum class FileRead { kRead, kCannotRead, kTooLarge };

// Reads a regular file whole, with a bound on its size: past limit bytes it is
// refused (kTooLarge) instead of filling memory. On kCannotRead, *why gives the
// reason (as RegularFile::open, or the system's reason for a failed read).
FileRead read_input_file(const std::string& path, size_t limit, std::vector<uint8_t>* bytes, std::string* why = nullptr);
FileRead read_input_file(const std::string& path, size_t limit, std::string* text, std::string* why = nullptr);

}  // namespace sim
