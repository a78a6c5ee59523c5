// Large inputs (images) taken whole: a regular file only, opened without
// blocking (a FIFO, socket or device is refused by its kind before anything
// waits on it), its size checked against a limit before a byte is read, then
// either read into one buffer of exactly that size (read_whole) or mapped
// (MappedFile). A file whose size or modification time is not the same
// afterwards as at open has changed, and its bytes are not used: a verdict is
// only ever given on bytes that were the file's.
//
//   std::string why;
//   std::optional<sim::RegularFile> file = sim::RegularFile::open(path, &why);
//   sim::MappedFile image;
//   if (file && sim::MappedFile::map(*file, path, limit, &image, &why) == sim::WholeRead::kRead) {
//     ... use image.data(), image.size() ...
//     if (image.changed(&why)) ... no verdict on these bytes ...
//   }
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
  uint64_t size() const { return size_; }            // at open
  int64_t modified_ns() const { return mtime_ns_; }  // at open
  uint64_t device() const { return device_; }
  uint64_t inode() const { return inode_; }

 private:
  RegularFile(int fd, uint64_t size, int64_t mtime_ns, uint64_t device, uint64_t inode)
      : fd_(fd), size_(size), mtime_ns_(mtime_ns), device_(device), inode_(inode) {}
  int fd_ = -1;
  uint64_t size_ = 0;
  int64_t mtime_ns_ = 0;
  uint64_t device_ = 0, inode_ = 0;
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

// A regular file mapped copy-on-write: no copy, the pages are the file's own in
// the page cache (shared by forked workers), and reading it costs a fault per
// few pages instead of filling fresh memory. A file that shrinks while it is
// mapped would make a read past its new end a bus error: the bus error handler
// replaces the lost pages with zeros (recover_lost_file_page) and the mapping
// remembers it, so the reader goes on and changed() tells. Move-only.
class MappedFile {
 public:
  // kTooLarge before mapping when the size at open is over limit (*why: the
  // size and the limit); kCannotRead when it cannot be mapped. path is kept to
  // look at the file again in changed().
  static WholeRead map(const RegularFile& file, const std::string& path, uint64_t limit, MappedFile* out,
                       std::string* why);
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  uint8_t* data() { return data_; }
  size_t size() const { return size_; }
  // True when pages were lost to a shrink since the mapping, or the file at its
  // path (the same file, not another one put there) has another size or
  // modification time than at open; *sizes then gives both sizes ("N bytes
  // when opened, M now").
  bool changed(std::string* sizes) const;

 private:
  void release();
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  struct Watch* watch_ = nullptr;
  std::string path_;
  uint64_t device_ = 0, inode_ = 0;
  int64_t mtime_ns_ = 0;
};

// For a bus error handler: true when address lies in a mapped file, whose
// pages from there to its end are now zeros (it shrank); false otherwise. The
// loader's fault handler asks this first; MappedFile installs a handler of its
// own that does, passing other bus errors on.
bool recover_lost_file_page(const void* address);

// Reads the whole file into *out. kTooLarge before any read when its size at
// open is over limit; kChanged when it ended before that size, went on past it,
// or its size or modification time differs after the read; kCannotRead on a
// read error or when no memory could be had. *why says which (for kTooLarge:
// the size and the limit, in bytes).
WholeRead read_whole(const RegularFile& file, uint64_t limit, FileBytes* out, std::string* why);

}  // namespace sim
