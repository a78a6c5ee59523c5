// Whole-variable reads into new pool buffers, and deletion, under the platform's
// runtime services.
#pragma once

#include "common/uefi/base.h"

namespace launch {

struct VariableBuffer {
  void* data;  // pool buffer owned by the caller, or none
  UINTN size;
};

// Two-call GetVariable: sizes the variable, then reads it into a new buffer. Any
// first answer but EFI_BUFFER_TOO_SMALL is returned unchanged (no buffer); a
// failed allocation gives EFI_OUT_OF_RESOURCES; a failed second read releases
// the buffer and returns its error.
EFI_STATUS read_variable(const CHAR16* name, const EFI_GUID& vendor, VariableBuffer* out);

// SetVariable with attributes 0, size 0 and no data.
EFI_STATUS delete_variable(const CHAR16* name, const EFI_GUID& vendor);

}  // namespace launch
