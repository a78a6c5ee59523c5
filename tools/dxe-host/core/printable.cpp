#include "tools/dxe-host/core/printable.h"

#include <cstdint>
#include <cstdio>

namespace dxe_host {
namespace {

// The length of the valid UTF-8 character at text[at], or 0 when the bytes
// there are not one; *code receives the code point.
size_t character_at(std::string_view text, size_t at, uint32_t* code) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  size_t length = 0;
  uint32_t value = 0;
  uint32_t lowest = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, lowest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, lowest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, lowest = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

std::string escape(const char* format, unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Calls character(code, bytes) for each valid character and stray(byte) for
// each byte that is not part of one, in order.
template <typename Character, typename Stray>
void walk(std::string_view text, Character character, Stray stray) {
  uint32_t code = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t length = character_at(text, at, &code);
    if (length == 0) {
      stray(static_cast<uint8_t>(text[at]));
      ++at;
      continue;
    }
    character(code, text.substr(at, length));
    at += length;
  }
}

}  // namespace

bool is_utf8(std::string_view text) {
  bool valid = true;
  walk(
      text, [](uint32_t, std::string_view) {}, [&](uint8_t) { valid = false; });
  return valid;
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  walk(
      text,
      [&](uint32_t code, std::string_view bytes) {
        if (code == '\n') {
          out += "\\n";
        } else if (code == '\r') {
          out += "\\r";
        } else if (code == '\t') {
          out += "\\t";
        } else if (code < 0x20 || code == 0x7F) {
          out += escape("\\x%02x", code);
        } else if (code >= 0x80 && code <= 0x9F) {
          out += escape("\\u%04x", code);
        } else {
          out.append(bytes);
        }
      },
      [&](uint8_t byte) { out += escape("\\x%02x", byte); });
  return out;
}

std::string utf8_or_replaced(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  walk(
      text, [&](uint32_t, std::string_view bytes) { out.append(bytes); }, [&](uint8_t) { out += "\xEF\xBF\xBD"; });
  return out;
}

}  // namespace dxe_host
