#include "sim/regular_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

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

std::string sizes_text(uint64_t at_open, uint64_t now) {
  return std::to_string(at_open) + " bytes when opened, " + std::to_string(now) + " now";
}

std::string changed_text(uint64_t at_open, uint64_t now) {
  return "changed while it was read (" + sizes_text(at_open, now) + ")";
}

std::string too_large(uint64_t size, uint64_t limit) {
  return std::to_string(size) + " bytes, over the limit of " + std::to_string(limit) + " bytes";
}

}  // namespace

// A mapped file's range, as the bus error handler sees it. Watches are kept in
// one list for the whole process and reused, never freed: the handler may walk
// the list at any moment a mapped byte is read.
struct Watch {
  volatile uintptr_t start = 0, end = 0;  // 0, 0: free
  volatile sig_atomic_t lost = 0;         // pages were replaced by zeros
  Watch* next = nullptr;
};

namespace {

Watch* g_watches = nullptr;
struct sigaction g_previous_bus = {};

Watch* take_watch(uintptr_t start, uintptr_t end) {
  Watch* w = g_watches;
  while (w != nullptr && w->end != 0) w = w->next;
  if (w == nullptr) {
    w = new Watch;
    w->next = g_watches;
    g_watches = w;
  }
  w->lost = 0;
  w->start = start;
  w->end = end;
  return w;
}

void on_bus_error(int sig, siginfo_t* info, void* context) {
  if (recover_lost_file_page(info->si_addr)) return;
  // Not a mapped file's: whoever handled bus errors before, or the default.
  if ((g_previous_bus.sa_flags & SA_SIGINFO) && g_previous_bus.sa_sigaction != nullptr) {
    g_previous_bus.sa_sigaction(sig, info, context);
    return;
  }
  if (g_previous_bus.sa_handler != SIG_DFL && g_previous_bus.sa_handler != SIG_IGN) {
    g_previous_bus.sa_handler(sig);
    return;
  }
  signal(SIGBUS, SIG_DFL);  // the faulting read runs again and ends the process
}

// Our handler in front of whatever handles bus errors now (the loader's fault
// handler asks recover_lost_file_page itself, but may have been installed
// before or after this).
void ensure_bus_handler() {
  struct sigaction current = {};
  if (sigaction(SIGBUS, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == on_bus_error) return;
  struct sigaction action = {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  g_previous_bus = current;
  sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

bool recover_lost_file_page(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  for (Watch* w = g_watches; w != nullptr; w = w->next) {
    const uintptr_t start = w->start, end = w->end;
    if (at < start || at >= end) continue;
    // Everything from the lost page to the end becomes zeros: one call, so the
    // reader meets no second fault further on.
    const uintptr_t page = at & ~static_cast<uintptr_t>(kPage - 1);
    if (::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
      return false;
    w->lost = 1;
    return true;
  }
  return false;
}

WholeRead MappedFile::map(const RegularFile& file, const std::string& path, uint64_t limit, MappedFile* out,
                          std::string* why) {
  out->release();
  if (file.size() > limit) {
    *why = too_large(file.size(), limit);
    return WholeRead::kTooLarge;
  }
  MappedFile mapped;
  mapped.size_ = static_cast<size_t>(file.size());
  mapped.path_ = path;
  mapped.device_ = file.device();
  mapped.inode_ = file.inode();
  mapped.mtime_ns_ = file.modified_ns();
  if (mapped.size_ != 0) {
    void* at = ::mmap(nullptr, mapped.size_, PROT_READ | PROT_WRITE, MAP_PRIVATE, file.fd(), 0);
    if (at == MAP_FAILED) {
      *why = std::strerror(errno);
      return WholeRead::kCannotRead;
    }
    mapped.data_ = static_cast<uint8_t*>(at);
    const uintptr_t start = reinterpret_cast<uintptr_t>(at);
    const size_t length = (mapped.size_ + kPage - 1) / kPage * kPage;
    ensure_bus_handler();
    mapped.watch_ = take_watch(start, start + length);
  }
  *out = std::move(mapped);
  return WholeRead::kRead;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(other.data_),
      size_(other.size_),
      watch_(other.watch_),
      path_(std::move(other.path_)),
      device_(other.device_),
      inode_(other.inode_),
      mtime_ns_(other.mtime_ns_) {
  other.data_ = nullptr;
  other.size_ = 0;
  other.watch_ = nullptr;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    release();
    data_ = other.data_;
    size_ = other.size_;
    watch_ = other.watch_;
    path_ = std::move(other.path_);
    device_ = other.device_;
    inode_ = other.inode_;
    mtime_ns_ = other.mtime_ns_;
    other.data_ = nullptr;
    other.size_ = 0;
    other.watch_ = nullptr;
  }
  return *this;
}

MappedFile::~MappedFile() { release(); }

void MappedFile::release() {
  if (watch_ != nullptr) {
    // Free the watch before the range goes: no fault can be ours any more.
    watch_->start = 0;
    watch_->end = 0;
    watch_ = nullptr;
  }
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

bool MappedFile::changed(std::string* why) const {
  struct stat now = {};
  if (watch_ != nullptr && watch_->lost) {
    const bool stated = ::stat(path_.c_str(), &now) == 0;
    *why = sizes_text(size_, stated ? static_cast<uint64_t>(now.st_size) : 0);
    return true;
  }
  // Another file put in its place leaves the mapped one as it was; a file gone
  // from its path still has its bytes in the mapping.
  if (::stat(path_.c_str(), &now) != 0 || now.st_dev != device_ || now.st_ino != inode_) return false;
  if (static_cast<uint64_t>(now.st_size) == size_ && modified_ns(now) == mtime_ns_) return false;
  *why = sizes_text(size_, static_cast<uint64_t>(now.st_size));
  return true;
}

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
  // O_NONBLOCK: should a FIFO take the name in between, opening it must not wait
  // for a writer; the open file must be the one examined.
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
  return RegularFile(fd, static_cast<uint64_t>(info.st_size), sim::modified_ns(info), info.st_dev, info.st_ino);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(other.fd_), size_(other.size_), mtime_ns_(other.mtime_ns_), device_(other.device_), inode_(other.inode_) {
  other.fd_ = -1;
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    mtime_ns_ = other.mtime_ns_;
    device_ = other.device_;
    inode_ = other.inode_;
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
    *why = too_large(file.size(), limit);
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
      *why = changed_text(size, got);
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
    *why = changed_text(size, static_cast<uint64_t>(after.st_size));
    return WholeRead::kChanged;
  }
  *out = std::move(bytes);
  return WholeRead::kRead;
}

}  // namespace sim
