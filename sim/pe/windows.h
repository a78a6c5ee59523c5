// The physical windows that loaded images read directly: PCI configuration space
// at 0xC0000000 and 0xD0000000 (256 MB each), the memory-mapped flash that holds
// the simulated firmware volumes at 0xF0000000 (16 MB), and the sideband register
// window at 0xFD000000 (16 MB: port identifier << 16). Memory is read-only at those
// addresses: absent functions and registers read all ones (one shared 0xFF chunk
// mapped many times), and the pages that sim::Hardware::physical_regions() covers
// hold those bytes. A write faults, so the images can only read. Loaded images
// read this memory directly: sim::Hardware::physical (the override function) and
// the physical_reads count see only the native build's reads.
//
// The ranges are only claimed up front (inaccessible, nothing behind them); the
// all-ones chunks are mapped on the first read that reaches one (populate(),
// called from the fault handler), so a run that reads no window, such as an
// image verification, pays nothing for them.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sim {
class Hardware;
}

namespace sim::pe {

struct Window {
  uint64_t base;
  uint64_t size;
};
inline constexpr Window kPhysicalWindows[] = {
    {0xC0000000ull, 256ull << 20},
    {0xD0000000ull, 256ull << 20},
    {0xF0000000ull, 16ull << 20},
    {0xFD000000ull, 16ull << 20},
};

class PhysicalWindows {
 public:
  PhysicalWindows() = default;
  ~PhysicalWindows();
  PhysicalWindows(const PhysicalWindows&) = delete;
  PhysicalWindows& operator=(const PhysicalWindows&) = delete;

  // Maps the windows; false with *error when an address range is taken.
  bool map(std::string* error);
  // Brings the mapped bytes in line with the hardware's populated regions (cheap
  // when nothing changed since the last call).
  void sync(const Hardware& hardware);
  bool mapped() const { return !windows_.empty(); }
  // True when the address lies in one of the windows.
  static bool in_window(uint64_t address);
  // Maps the all-ones chunk holding address, keeping the region pages in it,
  // for a fault there; false when the address is in no window or its chunk is
  // mapped already (the fault is a real one). Runs in the fault handler: no
  // allocation.
  bool populate(uint64_t address);

 private:
  // The index of the chunk holding address among all windows' chunks, or -1.
  static int chunk_index(uint64_t address);
  bool make_ones(std::string* error);
  void fill_page(uint64_t page, const std::map<uint64_t, std::vector<uint8_t>>& regions);
  void reset_page(uint64_t page);

  int ones_fd_ = -1;
  std::vector<Window> windows_;                     // what is mapped now
  std::set<uint64_t> private_pages_;                // pages holding region bytes
  std::map<uint64_t, std::vector<uint8_t>> shown_;  // regions as last synced
  uint64_t longest_region_ = 0;
  static constexpr size_t kMaxChunks = 320;  // 544 MB of windows in 2 MB chunks
  bool populated_[kMaxChunks] = {};
};

}  // namespace sim::pe
