/*
 * Reads a whole variable into a pool buffer sized by a first call, and deletes variables.
 */
#include "launch/variable_buffer.h"

#include "common/platform.h"

namespace launch {

EFI_STATUS read_variable(const CHAR16* name, const EFI_GUID& vendor, VariableBuffer* out) {
  *out = {nullptr, 0};
  UINTN size = 0;
  EFI_STATUS status = platform::rt()->GetVariable(name, &vendor, nullptr, &size, nullptr);
  // An existing variable cannot fit in size 0, so this status is the expected one and size now
  // holds the length needed.
  if (status != EFI_BUFFER_TOO_SMALL) return status;
  void* data = platform::allocate_pool(size);
  if (data == nullptr) return EFI_OUT_OF_RESOURCES;
  status = platform::rt()->GetVariable(name, &vendor, nullptr, &size, data);
  if (EFI_ERROR(status)) {
    platform::free_pool(data);
    return status;
  }
  *out = {data, size};
  return status;
}

EFI_STATUS delete_variable(const CHAR16* name, const EFI_GUID& vendor) {
  return platform::rt()->SetVariable(name, &vendor, 0, 0, nullptr);
}

}  // namespace launch
