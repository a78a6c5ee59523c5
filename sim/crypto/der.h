// A minimal DER reader for the few Authenticode structures OpenSSL does not
// parse for us (SpcIndirectDataContent, the to-be-signed part of a certificate).
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::crypto {

struct DerSpan {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Takes the next TLV off `in`: its tag, its value and the whole element. Definite
// lengths only (DER); false when the element does not fit.
inline bool der_next(DerSpan& in, uint8_t* tag, DerSpan* value, DerSpan* whole = nullptr) {
  if (in.size < 2) return false;
  size_t at = 0;
  *tag = in.data[at++];
  size_t length = in.data[at++];
  if (length & 0x80) {
    const size_t count = length & 0x7F;
    if (count == 0 || count > 4 || in.size - at < count) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | in.data[at++];
  }
  if (in.size - at < length) return false;
  value->data = in.data + at;
  value->size = length;
  if (whole != nullptr) *whole = {in.data, at + length};
  in.data += at + length;
  in.size -= at + length;
  return true;
}

}  // namespace sim::crypto
