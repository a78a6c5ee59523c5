/*
 * Allocates before touching the old array, so a failed call loses nothing; capacity must be at
 * least count, and the caller records it.
 */
#include "security/grow_array.h"

#include "common/mem.h"
#include "common/platform.h"

namespace security {

bool grow_array(void** array, UINTN count, UINTN capacity, UINTN element_size) {
  void* grown = platform::allocate_zero_pool(capacity * element_size);
  if (grown == nullptr) return false;
  if (count != 0) mem::copy(grown, *array, count * element_size);
  platform::free_pool(*array);
  *array = grown;
  return true;
}

}  // namespace security
