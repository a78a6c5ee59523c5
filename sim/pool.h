// The pool allocator with accounting by memory type, a leak report and a switch
// to fail the Nth allocation from now.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/uefi/system_table.h"

namespace sim {

// A map's node allocator that keeps freed nodes for the next ones: a fuzz input
// that allocates and frees pool blocks then makes no allocation of its own
// besides the blocks (libFuzzer runs an input again whenever it made more
// allocations than frees). The owner frees the kept nodes.
template <typename T>
class NodeRecycler {
 public:
  using value_type = T;
  explicit NodeRecycler(std::vector<void*>* spare) : spare_(spare) {}
  template <typename U>
  NodeRecycler(const NodeRecycler<U>& other) : spare_(other.spare_) {}  // NOLINT: converting, as allocators are
  T* allocate(size_t n) {
    if (n != 1 || spare_->empty()) return static_cast<T*>(::operator new(n * sizeof(T)));
    void* node = spare_->back();
    spare_->pop_back();
    return static_cast<T*>(node);
  }
  void deallocate(T* node, size_t n) {
    if (n != 1) return ::operator delete(node);
    spare_->push_back(node);
  }
  bool operator==(const NodeRecycler& other) const { return spare_ == other.spare_; }

 private:
  template <typename U>
  friend class NodeRecycler;
  std::vector<void*>* spare_;
};

class Pool {
 public:
  Pool() = default;
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  struct Block {
    size_t size;
    EFI_MEMORY_TYPE type;
    unsigned long long serial;  // allocation order, 1-based
  };

  EFI_STATUS allocate(EFI_MEMORY_TYPE type, UINTN size, void** buffer);
  EFI_STATUS free(void* buffer);

  // The Nth allocation from now (1 = the next one) fails with EFI_OUT_OF_RESOURCES
  // (or the given status); 0 turns this off.
  void fail_nth(unsigned long long n, EFI_STATUS status = EFI_OUT_OF_RESOURCES) {
    fail_countdown_ = n;
    fail_status_ = status;
  }
  bool failing() const { return fail_countdown_ != 0 || fail_all_; }
  // Every allocation from now on fails (true) or succeeds (false).
  void fail_all(bool on) { fail_all_ = on; }

  bool owns(const void* buffer) const { return blocks_.count(buffer) != 0; }
  const Block* find(const void* buffer) const;
  size_t outstanding() const { return blocks_.size(); }
  size_t outstanding(EFI_MEMORY_TYPE type) const;
  size_t outstanding_bytes() const;
  unsigned long long allocations() const { return serial_; }
  // Allocations asked for (failed ones included), and those fail_nth failed.
  unsigned long long attempts() const { return attempts_; }
  unsigned long long injected() const { return injected_; }
  // Told of each allocation fail_nth failed (its size and status).
  std::function<void(UINTN size, EFI_STATUS status)> on_injected;
  unsigned long long frees() const { return frees_; }
  // "3 blocks: 24 bytes type 4 #12, ..." for test failure messages.
  std::string report() const;
  // Blocks still allocated, oldest first.
  std::vector<std::pair<const void*, Block>> blocks() const;
  using BlockMap =
      std::map<const void*, Block, std::less<const void*>, NodeRecycler<std::pair<const void* const, Block>>>;
  // The same by address, without a copy.
  const BlockMap& by_address() const { return blocks_; }

  // True when a [address, address + size) lies inside one live block.
  bool contains(const void* address, size_t size) const;

 private:
  std::vector<void*> spare_nodes_;  // before blocks_, which uses it until its end
  BlockMap blocks_{BlockMap::allocator_type(&spare_nodes_)};
  unsigned long long serial_ = 0;
  unsigned long long frees_ = 0;
  unsigned long long fail_countdown_ = 0;
  EFI_STATUS fail_status_ = EFI_OUT_OF_RESOURCES;
  unsigned long long attempts_ = 0;
  unsigned long long injected_ = 0;
  bool fail_all_ = false;
};

}  // namespace sim
