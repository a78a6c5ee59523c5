// Pool helpers and the cached firmware tables, shared by both builds.
#include "common/mem.h"
#include "common/platform.h"

namespace platform {

constinit Firmware firmware = {};

void* allocate_pool(UINTN size, EFI_MEMORY_TYPE type) {
  void* buffer = nullptr;
  if (EFI_ERROR(bs()->AllocatePool(type, size, &buffer))) return nullptr;
  return buffer;
}

void* allocate_zero_pool(UINTN size, EFI_MEMORY_TYPE type) {
  void* buffer = allocate_pool(size, type);
  if (buffer != nullptr) mem::zero(buffer, size);
  return buffer;
}

void free_pool(void* buffer) {
  // FreePool fails only for a buffer the pool never gave out; the caller has
  // nothing else to do with it.
  if (buffer != nullptr) (void)bs()->FreePool(buffer);
}

}  // namespace platform
