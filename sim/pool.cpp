#include "sim/pool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace sim {

Pool::~Pool() {
  for (auto& [address, block] : blocks_) std::free(const_cast<void*>(address));
  blocks_.clear();
  for (void* node : spare_nodes_) ::operator delete(node);
}

EFI_STATUS Pool::allocate(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  if (buffer == nullptr || type >= EfiMaxMemoryType) return EFI_INVALID_PARAMETER;
  ++attempts_;
  if (fail_all_) return EFI_OUT_OF_RESOURCES;
  // With fail_nth(2) the next call takes the countdown from 2 to 1 and goes on, and the one after
  // reaches 0 and fails, which also disarms it. Calls with bad parameters, or made while fail_all
  // is on, do not move it.
  if (fail_countdown_ != 0 && --fail_countdown_ == 0) {
    ++injected_;
    if (on_injected) on_injected(size, fail_status_);
    return fail_status_;
  }
  if (size > (1ull << 32)) return EFI_OUT_OF_RESOURCES;
  // Pool memory is not zeroed by the firmware: fill it so reads of unset bytes show.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) return EFI_OUT_OF_RESOURCES;
  // A zero-size request still owns one real byte, so its address is unique, but nothing is filled.
  std::memset(p, 0xAF, size);
  blocks_[p] = Block{size, type, ++serial_};
  *buffer = p;
  return EFI_SUCCESS;
}

EFI_STATUS Pool::free(void* buffer) {
  auto it = blocks_.find(buffer);
  // An unknown or already freed pointer is refused before its memory is touched.
  if (it == blocks_.end()) return EFI_INVALID_PARAMETER;
  std::memset(buffer, 0xDE, it->second.size);
  std::free(buffer);
  blocks_.erase(it);
  ++frees_;
  return EFI_SUCCESS;
}

const Pool::Block* Pool::find(const void* buffer) const {
  auto it = blocks_.find(buffer);
  return it == blocks_.end() ? nullptr : &it->second;
}

size_t Pool::outstanding(EFI_MEMORY_TYPE type) const {
  size_t n = 0;
  for (const auto& [address, block] : blocks_) n += block.type == type;
  return n;
}

size_t Pool::outstanding_bytes() const {
  size_t n = 0;
  for (const auto& [address, block] : blocks_) n += block.size;
  return n;
}

std::vector<std::pair<const void*, Pool::Block>> Pool::blocks() const {
  std::vector<std::pair<const void*, Block>> out(blocks_.begin(), blocks_.end());
  // The map is ordered by address, so oldest first needs a sort by serial.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second.serial < b.second.serial; });
  return out;
}

std::string Pool::report() const {
  std::ostringstream out;
  out << blocks_.size() << " blocks";
  const char* separator = ": ";
  for (const auto& [address, block] : blocks()) {
    out << separator << block.size << " bytes type " << block.type << " #" << block.serial;
    separator = ", ";
  }
  return out.str();
}

bool Pool::contains(const void* address, size_t size) const {
  // upper_bound finds the first block starting after address; the one before it is the only
  // candidate.
  auto it = blocks_.upper_bound(address);
  if (it == blocks_.begin()) return false;
  --it;
  auto start = reinterpret_cast<uintptr_t>(it->first);
  auto a = reinterpret_cast<uintptr_t>(address);
  // Comparing remaining lengths avoids overflow in address + size. In a 16-byte block at offset 8,
  // a size of 8 fits and 9 does not.
  return a >= start && a - start <= it->second.size && size <= it->second.size - (a - start);
}

}  // namespace sim
