#include "sim/hardware.h"

#include <algorithm>
#include <iterator>

namespace sim {

uint32_t Hardware::read_port32(uint16_t port) {
  port_reads.push_back(port);
  if (port != 0x1808) return 0xFFFFFFFF;
  const uint32_t value = timer_count & 0xFFFFFF;
  timer_count = (timer_count + timer_step) & 0xFFFFFF;
  return value;
}

namespace {

// The last address a write of `size` bytes at `address` reaches; bytes that
// would run past the end of the address space are dropped by the caller.
uint64_t last_of(uint64_t address, uint64_t size) { return address + (size - 1); }

}  // namespace

void Hardware::map_physical(uint64_t address, std::vector<uint8_t> bytes) {
  if (bytes.empty()) return;
  const uint64_t room = ~uint64_t{0} - address;  // bytes after the first one
  if (bytes.size() - 1 > room) bytes.resize(room + 1);
  uint64_t first = address;
  uint64_t last = last_of(address, bytes.size());
  // Every region the new bytes overlap becomes part of one region: the old bytes
  // first, the new ones on top. Regions thus never overlap, and each byte has
  // one source for the native reads and the loader's windows alike.
  auto it = regions_.upper_bound(address);
  if (it != regions_.begin()) {
    auto before = std::prev(it);
    if (last_of(before->first, before->second.size()) >= address) it = before;
  }
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> joined;
  while (it != regions_.end() && it->first <= last) {
    const uint64_t it_last = last_of(it->first, it->second.size());
    if (it->first < first) first = it->first;
    if (it_last > last) last = it_last;
    joined.emplace_back(it->first, std::move(it->second));
    it = regions_.erase(it);
  }
  std::vector<uint8_t> merged(last - first + 1, 0xFF);
  for (const auto& [at, old] : joined) std::copy(old.begin(), old.end(), merged.begin() + (at - first));
  std::copy(bytes.begin(), bytes.end(), merged.begin() + (address - first));
  regions_.emplace(first, std::move(merged));
  if (after_map) after_map();
}

void Hardware::unmap_physical(uint64_t address, uint64_t length) {
  if (length == 0) return;
  const uint64_t last = length - 1 > ~uint64_t{0} - address ? ~uint64_t{0} : address + (length - 1);
  auto it = regions_.upper_bound(address);
  if (it != regions_.begin()) --it;
  while (it != regions_.end() && it->first <= last) {
    const uint64_t start = it->first;
    const uint64_t it_last = last_of(start, it->second.size());
    if (it_last < address) {
      ++it;
      continue;
    }
    std::vector<uint8_t> bytes = std::move(it->second);
    it = regions_.erase(it);
    if (start < address)
      regions_.emplace(start, std::vector<uint8_t>(bytes.begin(), bytes.begin() + (address - start)));
    if (it_last > last) {
      const uint64_t keep_from = last + 1 - start;
      it = regions_.emplace(last + 1, std::vector<uint8_t>(bytes.begin() + keep_from, bytes.end())).first;
      ++it;
    }
  }
  if (after_map) after_map();
}

bool Hardware::populated(uint64_t address, uint64_t length) const {
  if (length == 0) return false;
  const uint64_t last = length - 1 > ~uint64_t{0} - address ? ~uint64_t{0} : address + (length - 1);
  auto it = regions_.upper_bound(address);
  if (it != regions_.begin()) {
    auto before = std::prev(it);
    if (last_of(before->first, before->second.size()) >= address) return true;
  }
  return it != regions_.end() && it->first <= last;
}

uint8_t Hardware::physical_byte(uint64_t address) const {
  auto it = regions_.upper_bound(address);
  if (it == regions_.begin()) return 0xFF;
  --it;
  const uint64_t offset = address - it->first;
  return offset < it->second.size() ? it->second[offset] : 0xFF;
}

uint64_t Hardware::read_physical(uint64_t address, unsigned width) {
  ++physical_reads;
  uint64_t value = 0;
  if (physical && physical(address, width, &value)) return value;
  // Byte by byte, as the loader's windows show them: a read may straddle the
  // edge of populated memory.
  for (unsigned i = 0; i < width && i < 8; ++i) value |= uint64_t{physical_byte(address + i)} << (8 * i);
  return value;
}

}  // namespace sim
