// Large inputs (images) read whole, in one go: a regular file only, opened
// without blocking (a FIFO, socket or device is refused by its kind before
// anything waits on it), its size checked against a limit before a byte is
// read, and the bytes read into one buffer of exactly that size. A file whose
// size or modification time is not the same after the read as at open has
// changed while it was read, and its bytes are not used: a verdict is only ever
// given on bytes that were the file's.
//
//   std::string why;
//   std::optional<sim::RegularFile> file = sim::RegularFile::open(path, &why);
//   sim::FileBytes bytes;
//   if (file && sim::read_whole(*file, limit, &bytes, &why) == sim::WholeRead::kRead) ...
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace sim {

class RegularFile {
 public:
  // nullopt with *why: the system's reason ("No such file or directory"), or
  // what the file is instead ("a FIFO, not a regular file").
  static std::optional<RegularFile> open(const std::string& path, std::string* why);
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  int fd() const { return fd_; }
  uint64_t size() const { return size_; }          // at open
  int64_t modified_ns() const { return mtime_ns_; }  // at open

 private:
  RegularFile(int fd, uint64_t size, int64_t mtime_ns) : fd_(fd), size_(size), mtime_ns_(mtime_ns) {}
  int fd_ = -1;
  uint64_t size_ = 0;
  int64_t mtime_ns_ = 0;
};

// What kind of file a stat result describes when it is not a regular one ("a
// FIFO", "a socket", "a character device", "a block device", "a folder"), or
// nullptr for a regular file.
const char* irregular_kind(mode_t mode);

// A file's bytes in one page-aligned buffer of their size (not zero-filled
// first: the read fills it). Move-only.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();

  // Room for size bytes; false when the memory cannot be had.
  bool allocate(size_t size);
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void release();
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
};

enum class WholeRead { kRead, kCannotRead, kTooLarge, kChanged };

// Reads the whole file into *out. kTooLarge before any read when its size at
// open is over limit; kChanged when it ended before that size, went on past it,
// or its size or modification time differs after the read; kCannotRead on a
// read error or when no memory could be had. *why says which (for kTooLarge:
// the size and the limit, in bytes).
WholeRead read_whole(const RegularFile& file, uint64_t limit, FileBytes* out, std::string* why);

}  // namespace sim
