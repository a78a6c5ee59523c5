// Owned pool memory for locals: a PoolPtr frees its block when it goes out of
// scope, a HandleBuffer is filled by LocateHandleBuffer and frees itself, so a
// loop can return early instead of carrying a flag to one FreePool.
//
// Only for locals and results handed to a caller. Module state keeps plain
// pointers: a PoolPtr there would need an exit-time destructor, which the
// drivers never run.
#pragma once

#include "common/platform.h"
#include "common/uefi/base.h"
#include "common/uefi/protocol_guid.h"
#include "common/uefi/system_table.h"

namespace efi {

template <typename T>
class PoolPtr {
 public:
  constexpr PoolPtr() = default;
  explicit PoolPtr(T* block) : block_(block) {}
  PoolPtr(PoolPtr&& other) : block_(other.release()) {}
  PoolPtr& operator=(PoolPtr&& other) {
    reset(other.release());
    return *this;
  }
  PoolPtr(const PoolPtr&) = delete;
  PoolPtr& operator=(const PoolPtr&) = delete;
  ~PoolPtr() { platform::free_pool(block_); }

  // A new boot-services block of `size` bytes (zero-filled by the second form);
  // empty when the allocation fails.
  static PoolPtr allocate(UINTN size) { return PoolPtr(static_cast<T*>(platform::allocate_pool(size))); }
  static PoolPtr allocate_zero(UINTN size) { return PoolPtr(static_cast<T*>(platform::allocate_zero_pool(size))); }

  T* get() const { return block_; }
  T* operator->() const { return block_; }
  explicit operator bool() const { return block_ != nullptr; }
  // Hands the block on (to module state or a caller); this pointer is empty after.
  [[nodiscard]] T* release() {
    T* block = block_;
    block_ = nullptr;
    return block;
  }
  // Frees the block held (if any) and takes `block`.
  void reset(T* block = nullptr) {
    T* old = block_;
    block_ = block;
    platform::free_pool(old);
  }
  // For services that return a new pool block through a pointer argument: frees
  // what is held and lets the service fill the pointer.
  T** out() {
    reset();
    return &block_;
  }

 private:
  T* block_ = nullptr;
};

// The handles that carry one protocol, as LocateHandleBuffer(ByProtocol) returns
// them; empty when the call fails.
class HandleBuffer {
 public:
  constexpr HandleBuffer() = default;
  HandleBuffer(const HandleBuffer&) = delete;
  HandleBuffer& operator=(const HandleBuffer&) = delete;
  ~HandleBuffer() { release_handles(); }

  // Replaces the contents with the handles carrying `protocol`; returns the
  // service's status (the buffer is empty on an error).
  [[nodiscard]] EFI_STATUS locate(const EFI_GUID& protocol);
  template <typename Protocol>
  [[nodiscard]] EFI_STATUS locate() {
    return locate(ProtocolGuid<Protocol>::guid);
  }

  UINTN count() const { return count_; }
  EFI_HANDLE operator[](UINTN i) const { return handles_[i]; }
  const EFI_HANDLE* begin() const { return handles_; }
  const EFI_HANDLE* end() const { return handles_ + count_; }
  // Frees the buffer now, before the end of the scope (where the order of the
  // FreePool among other calls matters).
  void release_handles();

 private:
  EFI_HANDLE* handles_ = nullptr;
  UINTN count_ = 0;
};

}  // namespace efi
