// Small memory helpers used instead of a standard library.
#pragma once

#include "common/uefi/base.h"

namespace mem {
void copy(void* destination, const void* source, UINTN length);
void zero(void* buffer, UINTN length);
void fill(void* buffer, UINTN length, UINT8 value);
// Byte-wise comparison: 0 when equal, otherwise the difference of the first unequal bytes.
int compare(const void* a, const void* b, UINTN length);
}  // namespace mem
