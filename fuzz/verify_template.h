// A valid PE32+ image (two sections, a debug directory and a certificate table)
// that the verification fuzzers edit with the input: each 3-byte group writes a
// byte at a 16-bit offset, so the edits reach past the first header checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace verify_fuzz {

inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }

inline std::vector<uint8_t> template_image() {
  std::vector<uint8_t> b(0xC00, 0);
  put16(b, 0, 0x5A4D);
  put32(b, 60, 0x40);
  put32(b, 0x40, 0x4550);
  put16(b, 0x44, 0x8664);
  put16(b, 0x46, 2);
  put16(b, 0x54, 240);
  put16(b, 0x58, 0x20B);
  put32(b, 0x58 + 56, 0x4000);  // SizeOfImage
  put32(b, 0x58 + 60, 0x400);   // SizeOfHeaders
  put16(b, 0x58 + 68, 11);
  put32(b, 0x58 + 108, 16);
  put32(b, 0x58 + 112 + 32, 0xA00);  // certificate table
  put32(b, 0x58 + 112 + 36, 0x200);
  put32(b, 0x58 + 112 + 48, 0x2000);  // debug directory
  put32(b, 0x58 + 112 + 52, 56);
  const size_t table = 0x58 + 240;
  const uint32_t sections[2][4] = {{0x200, 0x1000, 0x200, 0x400}, {0x400, 0x2000, 0x400, 0x600}};
  for (int i = 0; i < 2; ++i) {
    put32(b, table + 40 * i + 8, sections[i][0]);
    put32(b, table + 40 * i + 12, sections[i][1]);
    put32(b, table + 40 * i + 16, sections[i][2]);
    put32(b, table + 40 * i + 20, sections[i][3]);
  }
  put32(b, 0x600 + 12, 2);  // CodeView entry, data right after it
  put32(b, 0x600 + 24, 0x61C);
  put32(b, 0x61C + 12, 20);  // then an extended DLL characteristics entry
  put32(b, 0x61C + 24, 0x700);
  put32(b, 0xA00, 0x200);  // one WIN_CERTIFICATE of type 2
  put16(b, 0xA04, 0x200);
  put16(b, 0xA06, 2);
  return b;
}

// The template edited by the input, or the input itself when its first byte is even.
inline std::vector<uint8_t> image_from(const uint8_t* data, size_t size) {
  if (size == 0 || (data[0] & 1) == 0) return std::vector<uint8_t>(data, data + size);
  std::vector<uint8_t> b = template_image();
  size_t i = 1;
  if (i < size && (data[i] & 0x80)) b.resize(data[i] * 16u);  // sometimes cut it short
  for (++i; i + 3 <= size; i += 3) {
    const size_t at = (data[i] | (data[i + 1] << 8)) % 0xC00;
    if (at < b.size()) b[at] = data[i + 2];
  }
  return b;
}

}  // namespace verify_fuzz
