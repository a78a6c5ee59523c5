// The compiler emits calls to these for large copies and initialisations even in a
// freestanding build; the firmware build has no C library to supply them.
#include "common/mem.h"

extern "C" {

void* memcpy(void* destination, const void* source, size_t length) {
  auto* d = static_cast<volatile UINT8*>(destination);
  const auto* s = static_cast<const UINT8*>(source);
  for (size_t i = 0; i < length; ++i) d[i] = s[i];
  return destination;
}

void* memmove(void* destination, const void* source, size_t length) {
  mem::copy(destination, source, length);
  return destination;
}

void* memset(void* buffer, int value, size_t length) {
  auto* b = static_cast<volatile UINT8*>(buffer);
  for (size_t i = 0; i < length; ++i) b[i] = static_cast<UINT8>(value);
  return buffer;
}

int memcmp(const void* a, const void* b, size_t length) { return mem::compare(a, b, length); }

// The linker looks for this symbol when floating point appears; the drivers use none.
int _fltused = 0;
}
