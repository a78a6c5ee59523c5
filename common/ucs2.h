// UCS-2 strings (CHAR16, NUL-terminated) and a small bounded print.
//
// The print understands:
//   %s  CHAR16 string          %a  CHAR8 (ASCII) string     %c  one CHAR16
//   %d %i  signed decimal      %u  unsigned decimal
//   %x %X  hexadecimal, digits always upper case (u"%04x" of 10 is u"000A")
//   %g  const EFI_GUID*, upper case, 8-4-4-4-12              %%  a percent sign
// with an optional '0' (zero fill) or '-' (left align) flag, a decimal width, and
// 'l' / 'll' for 64-bit arguments (without it integers are 32-bit, as promoted int).
// Output never goes past the buffer, is always NUL-terminated when the buffer has
// room for one character, and says when it was cut short.
#pragma once

#include <stdarg.h>

#include "common/uefi/base.h"

namespace ucs2 {

constexpr UINTN kNoLimit = ~static_cast<UINTN>(0);

// Characters before the NUL, looking at no more than max_chars characters; 0 for NULL.
UINTN length(const CHAR16* text, UINTN max_chars = kNoLimit);
// Like strcmp: 0 when equal, negative / positive by the first differing character.
int compare(const CHAR16* a, const CHAR16* b);
// Compares at most max_chars characters.
int compare_n(const CHAR16* a, const CHAR16* b, UINTN max_chars);
// Copies source into destination (capacity in characters, NUL included).
// False when it had to cut the text short, or when capacity is 0.
[[nodiscard]] bool copy(CHAR16* destination, UINTN capacity, const CHAR16* source);

// Collects characters into a bounded buffer, or only counts them when the buffer
// is NULL (the count then tells the size a later pass needs).
class Writer {
 public:
  Writer(CHAR16* buffer, UINTN capacity) : buffer_(buffer), capacity_(buffer == nullptr ? 0 : capacity) {}
  void put(CHAR16 c);
  void put_ascii(const char* text);
  void put_string(const CHAR16* text);
  void put_hex(UINT64 value, UINTN min_digits = 1);
  void put_decimal(UINT64 value);
  void put_guid(const EFI_GUID& guid);
  void format(const CHAR16* format, ...);
  void vformat(const CHAR16* format, va_list args);
  // Writes the NUL (at the end, or over the last character when full).
  void terminate();

  // Characters produced so far, written or not.
  UINTN produced() const { return produced_; }
  [[nodiscard]] bool truncated() const { return buffer_ == nullptr ? produced_ != 0 : produced_ >= capacity_; }

 private:
  void put_padded(const CHAR16* text, UINTN count, UINTN width, bool zero_fill, bool left);
  CHAR16* buffer_;
  UINTN capacity_;
  UINTN produced_ = 0;
};

struct Printed {
  UINTN length;    // characters written, NUL excluded
  bool truncated;  // the whole text did not fit (or the buffer was empty)
};

// Formats into buffer; buffer_size is in bytes, as the firmware's print takes it.
Printed print(CHAR16* buffer, UINTN buffer_size, const CHAR16* format, ...);
Printed vprint(CHAR16* buffer, UINTN buffer_size, const CHAR16* format, va_list args);

}  // namespace ucs2
