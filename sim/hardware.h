// What the drivers touch directly: the ACPI PM timer port, the interrupt flag, the
// PAUSE hint, physical memory reads and the halt. The native build reaches these
// through the platform-layer hooks; the loader serves loaded images from the same
// state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace sim {

class Hardware {
 public:
  // PM timer: 24-bit counter at port 0x1808, advanced by `timer_step` per read.
  uint32_t timer_count = 0;
  uint32_t timer_step = 1;
  std::vector<uint16_t> port_reads;  // every port read, in order
  // Other ports read all ones.
  uint32_t read_port32(uint16_t port);

  bool interrupts = true;  // the virtual interrupt flag
  unsigned interrupt_changes = 0;
  unsigned long long pauses = 0;

  // Populated physical memory (PCI configuration space, sideband registers):
  // bytes at their physical addresses. The native build reads through
  // read_physical; the loader maps the same bytes at the same addresses for the
  // loaded images. Reads anywhere else give all ones. A write lays its bytes over
  // whatever it overlaps (regions never overlap), so a change between steps is
  // seen the same way in both modes.
  void map_physical(uint64_t address, std::vector<uint8_t> bytes);
  // Makes [address, address + length) unpopulated again: it reads all ones.
  void unmap_physical(uint64_t address, uint64_t length);
  void clear_physical() { regions_.clear(); }
  // Called after every map_physical and unmap_physical: the loader brings its windows in line at
  // once, so memory mapped while an image runs (a volume installed by a step)
  // is what the image reads next.
  std::function<void()> after_map;
  // True when any byte of [address, address + length) is populated.
  bool populated(uint64_t address, uint64_t length) const;
  const std::map<uint64_t, std::vector<uint8_t>>& physical_regions() const { return regions_; }

  // Optional override consulted first (address, width in bytes).
  std::function<bool(uint64_t address, unsigned width, uint64_t* value)> physical;
  unsigned long long physical_reads = 0;
  uint64_t read_physical(uint64_t address, unsigned width);
  // One byte as populated (0xFF elsewhere), without counting a read.
  uint8_t physical_byte(uint64_t address) const;

  bool halted = false;

 private:
  std::map<uint64_t, std::vector<uint8_t>> regions_;

 public:
  unsigned long long stalled_microseconds = 0;
};

}  // namespace sim
