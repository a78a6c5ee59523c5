#include "common/ucs2.h"

namespace ucs2 {

UINTN length(const CHAR16* text, UINTN max_chars) {
  if (text == nullptr) return 0;
  UINTN n = 0;
  while (n < max_chars && text[n] != 0) ++n;
  return n;
}

// Compares code units as unsigned 16-bit values, with no case folding or locale. Neither pointer
// may be NULL unless max_chars is 0, which gives 0 without reading anything.
int compare_n(const CHAR16* a, const CHAR16* b, UINTN max_chars) {
  for (UINTN i = 0; i < max_chars; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    // The two units are equal here, so one zero means both strings ended; going on would read past
    // their NULs.
    if (a[i] == 0) return 0;
  }
  return 0;
}

int compare(const CHAR16* a, const CHAR16* b) { return compare_n(a, b, kNoLimit); }

bool copy(CHAR16* destination, UINTN capacity, const CHAR16* source) {
  Writer out(destination, capacity);
  out.put_string(source);
  out.terminate();
  return capacity != 0 && !out.truncated();
}

void Writer::put(CHAR16 c) {
  // The + 1 keeps the last slot free for the NUL: with capacity 4, only indexes 0 to 2 take
  // characters.
  if (buffer_ != nullptr && produced_ + 1 < capacity_) buffer_[produced_] = c;
  ++produced_;
}

void Writer::put_ascii(const char* text) {
  if (text == nullptr) text = "(null)";
  while (*text != 0) put(static_cast<CHAR16>(static_cast<UINT8>(*text++)));
}

void Writer::put_string(const CHAR16* text) {
  if (text == nullptr) {
    put_ascii(nullptr);
    return;
  }
  while (*text != 0) put(*text++);
}

void Writer::terminate() {
  if (buffer_ == nullptr || capacity_ == 0) return;
  buffer_[produced_ < capacity_ ? produced_ : capacity_ - 1] = 0;
}

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// 20 decimal digits of a UINT64, and room for a sign.
constexpr UINTN kMaxDigits = 21;

// Digits of value in the given radix, most significant first; returns the count.
UINTN to_digits(UINT64 value, unsigned radix, CHAR16 (&digits)[kMaxDigits]) {
  CHAR16 reversed[kMaxDigits];
  UINTN n = 0;
  // The do-while gives 0 its one digit. Remainders come out lowest digit first: 419 in radix 16
  // yields 3, A, 1, which is reversed below to 1A3.
  do {
    reversed[n++] = static_cast<CHAR16>(kHexDigits[value % radix]);
    value /= radix;
  } while (value != 0);
  for (UINTN i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
  return n;
}

}  // namespace

// `count` characters of `text` (digits or a string) padded to `width`.
void Writer::put_padded(const CHAR16* text, UINTN count, UINTN width, bool zero_fill, bool left) {
  const UINTN pad = width > count ? width - count : 0;
  if (!left)
    for (UINTN i = 0; i < pad; ++i) put(zero_fill ? u'0' : u' ');
  for (UINTN i = 0; i < count; ++i) put(text[i]);
  if (left)
    for (UINTN i = 0; i < pad; ++i) put(u' ');
}

void Writer::put_hex(UINT64 value, UINTN min_digits) {
  CHAR16 digits[kMaxDigits];
  const UINTN n = to_digits(value, 16, digits);
  put_padded(digits, n, min_digits, true, false);
}

void Writer::put_decimal(UINT64 value) {
  CHAR16 digits[kMaxDigits];
  const UINTN n = to_digits(value, 10, digits);
  put_padded(digits, n, 0, false, false);
}

void Writer::put_guid(const EFI_GUID& guid) {
  put_hex(guid.Data1, 8);
  put(u'-');
  put_hex(guid.Data2, 4);
  put(u'-');
  put_hex(guid.Data3, 4);
  put(u'-');
  for (int i = 0; i < 8; ++i) {
    if (i == 2) put(u'-');
    put_hex(guid.Data4[i], 2);
  }
}

void Writer::format(const CHAR16* format, ...) {
  va_list args;
  va_start(args, format);
  vformat(format, args);
  va_end(args);
}

void Writer::vformat(const CHAR16* format, va_list args) {
  if (format == nullptr) return;
  for (const CHAR16* f = format; *f != 0; ++f) {
    if (*f != u'%') {
      put(*f);
      continue;
    }
    const CHAR16* start = f++;
    bool zero_fill = false;
    bool left = false;
    for (;; ++f) {
      if (*f == u'0') {
        zero_fill = true;
      } else if (*f == u'-') {
        left = true;
      } else {
        break;
      }
    }
    UINTN width = 0;
    while (*f >= u'0' && *f <= u'9' && width < 1000) width = width * 10 + (*f++ - u'0');
    bool wide = false;
    while (*f == u'l') {
      wide = true;
      ++f;
    }
    CHAR16 digits[kMaxDigits];
    UINTN n = 0;
    switch (*f) {
      case u's': {
        const CHAR16* text = va_arg(args, const CHAR16*);
        if (text == nullptr) text = u"(null)";
        // Strings are padded with spaces, whatever the flag.
        put_padded(text, length(text), width, false, left);
        break;
      }
      case u'a': put_ascii(va_arg(args, const char*)); break;
      case u'c': put(static_cast<CHAR16>(va_arg(args, int))); break;
      case u'g': {
        const EFI_GUID* guid = va_arg(args, const EFI_GUID*);
        if (guid == nullptr) {
          put_ascii(nullptr);
        } else {
          put_guid(*guid);
        }
        break;
      }
      case u'd':
      case u'i': {
        const INT64 value = wide ? va_arg(args, INT64) : va_arg(args, int);
        const UINT64 magnitude = value < 0 ? 0 - static_cast<UINT64>(value) : static_cast<UINT64>(value);
        n = to_digits(magnitude, 10, digits);
        if (value < 0) {
          if (zero_fill && !left) {
            // The sign goes before the zero fill and counts toward the width.
            put(u'-');
            if (width != 0) --width;
          } else {
            for (UINTN i = n; i > 0; --i) digits[i] = digits[i - 1];
            digits[0] = u'-';
            ++n;
          }
        }
        put_padded(digits, n, width, zero_fill, left);
        break;
      }
      case u'u':
      case u'x':
      case u'X':
        n = to_digits(wide ? va_arg(args, UINT64) : va_arg(args, unsigned int), *f == u'u' ? 10 : 16, digits);
        put_padded(digits, n, width, zero_fill, left);
        break;
      case u'%': put(u'%'); break;
      default:
        // Not a conversion we know: print it as it stands.
        for (const CHAR16* p = start; p <= f && *p != 0; ++p) put(*p);
        if (*f == 0) return;
        break;
    }
  }
}

Printed vprint(CHAR16* buffer, UINTN buffer_size, const CHAR16* format, va_list args) {
  Writer out(buffer, buffer_size / sizeof(CHAR16));
  out.vformat(format, args);
  out.terminate();
  const UINTN capacity = buffer == nullptr ? 0 : buffer_size / sizeof(CHAR16);
  if (capacity == 0) return {0, true};
  const bool truncated = out.truncated();
  // A buffer of 8 bytes holds four units, so abcdef is stored as abc and reported as length 3,
  // truncated.
  return {truncated ? capacity - 1 : out.produced(), truncated};
}

Printed print(CHAR16* buffer, UINTN buffer_size, const CHAR16* format, ...) {
  va_list args;
  va_start(args, format);
  const Printed result = vprint(buffer, buffer_size, format, args);
  va_end(args);
  return result;
}

}  // namespace ucs2
