/*
 * Copies, fills and compares memory one byte at a time, with no alignment requirement.
 */
#include "common/mem.h"

namespace mem {

void copy(void* destination, const void* source, UINTN length) {
  // volatile keeps the compiler from turning these loops back into memmove calls.
  auto* d = static_cast<volatile UINT8*>(destination);
  const auto* s = static_cast<const UINT8*>(source);
  if (d == s || length == 0) return;
  // Overlapping ranges are allowed: the copy runs forward when the destination lies below the
  // source and backward otherwise, so each source byte is read before it is overwritten.
  if (d < s) {
    for (UINTN i = 0; i < length; ++i) d[i] = s[i];
  } else {
    for (UINTN i = length; i > 0; --i) d[i - 1] = s[i - 1];
  }
}

void zero(void* buffer, UINTN length) { fill(buffer, length, 0); }

void fill(void* buffer, UINTN length, UINT8 value) {
  auto* b = static_cast<volatile UINT8*>(buffer);
  for (UINTN i = 0; i < length; ++i) b[i] = value;
}

int compare(const void* a, const void* b, UINTN length) {
  const auto* x = static_cast<const UINT8*>(a);
  const auto* y = static_cast<const UINT8*>(b);
  for (UINTN i = 0; i < length; ++i)
    if (x[i] != y[i]) return x[i] - y[i];
  return 0;
}

}  // namespace mem
