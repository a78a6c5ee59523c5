#include "sim/pe/windows.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/hardware.h"

namespace sim::pe {
namespace {

constexpr uint64_t kPage = 4096;
// One chunk of 0xFF bytes, mapped as often as a window needs: filling 256 MB by
// memset would cost far more than mapping this a hundred times.
constexpr uint64_t kOnesChunk = 2ull << 20;

const Window* window_of(uint64_t address) {
  for (const Window& w : kPhysicalWindows)
    if (address >= w.base && address - w.base < w.size) return &w;
  return nullptr;
}

std::string hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

// The pages of window w that the region [address, address + length) reaches. The
// region is clipped to the window first: it may lie anywhere in the address space,
// up to its very end, where a walk over its own pages would wrap around.
void add_window_pages(const Window& w, uint64_t address, uint64_t length, std::set<uint64_t>* pages) {
  const uint64_t window_end = w.base + w.size;
  if (length == 0 || address >= window_end) return;
  const uint64_t from = address > w.base ? address : w.base;
  const uint64_t skipped = from - address;
  if (skipped >= length) return;
  const uint64_t to = length - skipped < window_end - from ? from + (length - skipped) : window_end;
  for (uint64_t page = from & ~(kPage - 1); page < to; page += kPage) pages->insert(page);
}

}  // namespace

bool PhysicalWindows::in_window(uint64_t address) { return window_of(address) != nullptr; }

int PhysicalWindows::chunk_index(uint64_t address) {
  int first = 0;
  for (const Window& w : kPhysicalWindows) {
    if (address >= w.base && address - w.base < w.size)
      return first + static_cast<int>((address - w.base) / kOnesChunk);
    first += static_cast<int>((w.size + kOnesChunk - 1) / kOnesChunk);
  }
  return -1;
}

bool PhysicalWindows::make_ones(std::string* error) {
  ones_fd_ = memfd_create("dxe-physical-ones", MFD_CLOEXEC);
  if (ones_fd_ < 0) {
    if (error) *error = std::string("cannot create the all-ones memory: ") + std::strerror(errno);
    return false;
  }
  // Written, not stored through a mapping: no page fault per page.
  static uint8_t ones[64 * 1024];
  std::memset(ones, 0xFF, sizeof ones);
  for (uint64_t done = 0; done < kOnesChunk;) {
    const ssize_t n = write(ones_fd_, ones, sizeof ones);
    if (n <= 0) {
      if (error) *error = "cannot fill the all-ones memory";
      close(ones_fd_);
      ones_fd_ = -1;
      return false;
    }
    done += static_cast<uint64_t>(n);
  }
  return true;
}

bool PhysicalWindows::map(std::string* error) {
  if (mapped()) return true;
  static_assert([] {
    size_t chunks = 0;
    for (const Window& w : kPhysicalWindows) chunks += (w.size + kOnesChunk - 1) / kOnesChunk;
    return chunks <= kMaxChunks;
  }());
  for (const Window& w : kPhysicalWindows) {
    // Claim the range, so nothing of this process is ever overwritten; it stays
    // inaccessible until a read reaches it (populate).
    void* at = mmap(reinterpret_cast<void*>(w.base), w.size, PROT_NONE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED || at != reinterpret_cast<void*>(w.base)) {
      if (at != MAP_FAILED) munmap(at, w.size);
      if (error)
        *error =
            "cannot map the physical window at " + hex(w.base) + " (the range is in use: " + std::strerror(errno) + ")";
      return false;
    }
    windows_.push_back(w);
  }
  return true;
}

bool PhysicalWindows::populate(uint64_t address) {
  const int index = chunk_index(address);
  if (!mapped() || index < 0 || populated_[index]) return false;
  if (ones_fd_ < 0 && !make_ones(nullptr)) return false;
  const Window* w = window_of(address);
  const uint64_t start = w->base + (address - w->base) / kOnesChunk * kOnesChunk;
  const uint64_t length = w->base + w->size - start < kOnesChunk ? w->base + w->size - start : kOnesChunk;
  if (mmap(reinterpret_cast<void*>(start), length, PROT_READ, MAP_SHARED | MAP_FIXED, ones_fd_, 0) == MAP_FAILED)
    return false;
  populated_[index] = true;
  // The chunk covered the region pages in it: show their bytes again.
  for (auto page = private_pages_.lower_bound(start); page != private_pages_.end() && *page < start + length; ++page)
    fill_page(*page, shown_);
  return true;
}

PhysicalWindows::~PhysicalWindows() {
  for (const Window& w : windows_) munmap(reinterpret_cast<void*>(w.base), w.size);
  if (ones_fd_ >= 0) close(ones_fd_);
}

void PhysicalWindows::reset_page(uint64_t page) {
  const Window* w = window_of(page);
  if (!populated_[chunk_index(page)]) {
    // Its chunk was never read: inaccessible again, until a read populates it.
    mmap(reinterpret_cast<void*>(page), kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1,
         0);
    return;
  }
  const uint64_t chunk_offset = (page - w->base) % kOnesChunk;
  mmap(reinterpret_cast<void*>(page), kPage, PROT_READ, MAP_SHARED | MAP_FIXED, ones_fd_,
       static_cast<off_t>(chunk_offset));
}

void PhysicalWindows::fill_page(uint64_t page, const std::map<uint64_t, std::vector<uint8_t>>& regions) {
  auto* p = static_cast<uint8_t*>(mmap(reinterpret_cast<void*>(page), kPage, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0));
  if (p == MAP_FAILED) return;
  std::memset(p, 0xFF, kPage);
  // Regions are keyed by start: only those starting within the longest region's
  // length before the page can reach into it.
  const uint64_t reach = page > longest_region_ ? page - longest_region_ : 0;
  for (auto it = regions.lower_bound(reach); it != regions.end() && it->first < page + kPage; ++it) {
    const uint64_t start = it->first;
    const uint64_t end = start + it->second.size();
    if (end <= page) continue;
    const uint64_t from = start > page ? start : page;
    const uint64_t to = end < page + kPage ? end : page + kPage;
    std::memcpy(p + (from - page), it->second.data() + (from - start), to - from);
  }
  mprotect(p, kPage, PROT_READ);
}

void PhysicalWindows::sync(const Hardware& hardware) {
  const auto& regions = hardware.physical_regions();
  if (!mapped() || regions == shown_) return;
  std::set<uint64_t> pages;
  longest_region_ = 0;
  for (const auto& [address, bytes] : regions)
    if (bytes.size() > longest_region_) longest_region_ = bytes.size();
  for (const auto& [address, bytes] : regions)
    for (const Window& w : kPhysicalWindows) add_window_pages(w, address, bytes.size(), &pages);
  for (uint64_t page : private_pages_)
    if (pages.count(page) == 0) reset_page(page);
  for (uint64_t page : pages) fill_page(page, regions);
  private_pages_ = std::move(pages);
  shown_ = regions;
}

}  // namespace sim::pe
