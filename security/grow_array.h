// Growable arrays in boot-services pool: a zero-filled larger array, the old
// elements copied, the old array freed.
#pragma once

#include "common/uefi/base.h"

namespace security {

// False, with *array unchanged, when the allocation fails.
[[nodiscard]] bool grow_array(void** array, UINTN count, UINTN capacity, UINTN element_size);

template <typename T>
[[nodiscard]] bool grow_array(T** array, UINTN count, UINTN capacity) {
  void* bytes = *array;
  if (!grow_array(&bytes, count, capacity, sizeof(T))) return false;
  *array = static_cast<T*>(bytes);
  return true;
}

}  // namespace security
