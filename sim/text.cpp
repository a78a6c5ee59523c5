#include "sim/text.h"

#include <cstdio>

namespace sim {

std::string guid_to_string(const EFI_GUID& g, bool lower) {
  char buffer[40];
  snprintf(
      buffer, sizeof buffer,
      lower ? "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x" : "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
      g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
      g.Data4[7]);
  return buffer;
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts just the bare 36-character form, in either letter case; braces or surrounding spaces
// make it fail.
std::optional<EFI_GUID> guid_from_string(std::string_view text) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
  // Each digit shifts the value by four bits. The longest field has 12 digits, 48 bits, so it
  // cannot overflow. *out is written only when all digits are valid.
  auto field = [&](size_t pos, size_t len, uint64_t* out) {
    uint64_t v = 0;
    for (size_t i = 0; i < len; ++i) {
      int d = hex_digit(text[pos + i]);
      if (d < 0) return false;
      v = (v << 4) | static_cast<uint64_t>(d);
    }
    *out = v;
    return true;
  };
  uint64_t a, b, c, d, e;
  if (!field(0, 8, &a) || !field(9, 4, &b) || !field(14, 4, &c) || !field(19, 4, &d) || !field(24, 12, &e))
    return std::nullopt;
  EFI_GUID g;
  g.Data1 = static_cast<UINT32>(a);
  g.Data2 = static_cast<UINT16>(b);
  g.Data3 = static_cast<UINT16>(c);
  // Data4 holds its bytes in text order, so the high byte comes first: "AA0D" gives 0xAA, then
  // 0x0D.
  g.Data4[0] = static_cast<UINT8>(d >> 8);
  g.Data4[1] = static_cast<UINT8>(d);
  // The shift runs from 40 down to 0, storing the leftmost digit pair first.
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<UINT8>(e >> (8 * (5 - i)));
  return g;
}

namespace {

// The UCS-2 character whose UTF-8 form starts at text[at]: its length, or 0 when
// no UCS-2 character starts there.
size_t decode_ucs2(std::string_view text, size_t at, char16_t* out) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  const size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 0;
  if (length == 0 || length > text.size() - at) return 0;
  uint32_t value = length == 1 ? c : length == 2 ? (c & 0x1Fu) : (c & 0x0Fu);
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3Fu);
  }
  const bool overlong = (length == 2 && value < 0x80) || (length == 3 && value < 0x800);
  const bool surrogate = value >= 0xD800 && value < 0xE000;
  if (overlong || surrogate) return 0;
  *out = static_cast<char16_t>(value);
  return length;
}

}  // namespace

std::optional<std::u16string> ucs2_from_utf8(std::string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    char16_t c = 0;
    const size_t length = decode_ucs2(text, i, &c);
    if (length == 0) return std::nullopt;
    out.push_back(c);
    i += length;
  }
  return out;
}

std::u16string ucs2_from_utf8_lossy(std::string_view text, char16_t replacement) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    char16_t c = 0;
    const size_t length = decode_ucs2(text, i, &c);
    out.push_back(length == 0 ? replacement : c);
    i += length == 0 ? 1 : length;
  }
  return out;
}

// Each 16-bit unit is encoded alone into one to three bytes, so surrogate pairs are not joined.
// Example: 0x20AC becomes E2 82 AC.
std::string to_utf8(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string to_utf8(const CHAR16* text) {
  if (text == nullptr) return {};
  return to_utf8(std::u16string_view(text));
}

// The error table is indexed by the code without its error bit, so the order of entries matters:
// code 14 is "EFI_NOT_FOUND". Null entries hold the place of codes without a name, which fall
// through to hex like those past the end.
std::string status_name(EFI_STATUS s) {
  static const char* const errors[] = {
      nullptr,
      "EFI_LOAD_ERROR",
      "EFI_INVALID_PARAMETER",
      "EFI_UNSUPPORTED",
      "EFI_BAD_BUFFER_SIZE",
      "EFI_BUFFER_TOO_SMALL",
      "EFI_NOT_READY",
      "EFI_DEVICE_ERROR",
      "EFI_WRITE_PROTECTED",
      "EFI_OUT_OF_RESOURCES",
      "EFI_VOLUME_CORRUPTED",
      "EFI_VOLUME_FULL",
      "EFI_NO_MEDIA",
      "EFI_MEDIA_CHANGED",
      "EFI_NOT_FOUND",
      "EFI_ACCESS_DENIED",
      "EFI_NO_RESPONSE",
      "EFI_NO_MAPPING",
      "EFI_TIMEOUT",
      "EFI_NOT_STARTED",
      "EFI_ALREADY_STARTED",
      "EFI_ABORTED",
      "EFI_ICMP_ERROR",
      "EFI_TFTP_ERROR",
      "EFI_PROTOCOL_ERROR",
      "EFI_INCOMPATIBLE_VERSION",
      "EFI_SECURITY_VIOLATION",
      "EFI_CRC_ERROR",
      "EFI_END_OF_MEDIA",
      nullptr,
      nullptr,
      "EFI_END_OF_FILE",
      "EFI_INVALID_LANGUAGE",
      "EFI_COMPROMISED_DATA",
  };
  static const char* const warnings[] = {"EFI_SUCCESS", "EFI_WARN_UNKNOWN_GLYPH", "EFI_WARN_DELETE_FAILURE",
                                         "EFI_WARN_WRITE_FAILURE", "EFI_WARN_BUFFER_TOO_SMALL"};
  if (EFI_ERROR(s)) {
    UINTN code = s & ~EFI_ERROR_BIT;
    if (code < sizeof errors / sizeof errors[0] && errors[code] != nullptr) return errors[code];
  } else if (s < sizeof warnings / sizeof warnings[0]) {
    return warnings[s];
  }
  char buffer[32];
  snprintf(buffer, sizeof buffer, "0x%016llX", static_cast<unsigned long long>(s));
  return buffer;
}

// Bytes are printed in memory order, high digit first, so a little-endian 0x1234 reads "3412".
std::string hex(const void* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

}  // namespace sim
