// Registration keeps the measure-bit handlers last; dispatch re-reads the
// registry after every call because a handler may register another one.
#include "security/registry.h"

#include "security/grow_array.h"
#include "security/state.h"

namespace security {
namespace {

[[nodiscard]] bool grow_registry() {
  const UINT32 capacity = state.handler_capacity + kRegistryGrowth;
  if (!grow_array(&state.handlers, state.handler_count, capacity)) return false;
  state.handler_capacity = capacity;
  return true;
}

UINT32 insertion_point(UINT32 mask) {
  if ((mask & kMeasureBit) != 0) {
    ++state.measure_count;
    return state.handler_count;
  }
  // Make room just before the first measure-bit handler, moving the last one first.
  for (UINT32 i = state.handler_count; i > state.handler_count - state.measure_count; --i)
    state.handlers[i] = state.handlers[i - 1];
  return state.handler_count - state.measure_count;
}

[[nodiscard]] bool is_eligible(UINT32 mask, UINT32 operations, const void* file_buffer) {
  const UINT32 kinds = file_buffer != nullptr ? kImageOperations : kPathOperations;
  return (mask & kinds) != 0 && (mask & operations) != 0;
}

}  // namespace

EFI_STATUS register_security_handler(SecurityHandler handler, UINT32 operation_mask) {
  if (state.handler_count == state.handler_capacity && !grow_registry()) return EFI_OUT_OF_RESOURCES;
  const UINT32 position = insertion_point(operation_mask);
  state.handlers[position] = RegistryEntry{operation_mask, handler};
  ++state.handler_count;
  return EFI_SUCCESS;
}

EFI_STATUS dispatch(UINT32 operations, UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* File,
                    void* FileBuffer, UINTN FileSize, BOOLEAN BootPolicy) {
  if (File == nullptr && FileBuffer == nullptr) return EFI_INVALID_PARAMETER;
  // The count and the array are read afresh at every position.
  for (UINT32 i = 0; i < state.handler_count; ++i) {
    const RegistryEntry entry = state.handlers[i];
    if (!is_eligible(entry.mask, operations, FileBuffer)) continue;
    const EFI_STATUS status = entry.handler(AuthenticationStatus, File, FileBuffer, FileSize, BootPolicy);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

}  // namespace security
