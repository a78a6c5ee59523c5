// A minimal DER reader for the few Authenticode structures OpenSSL does not
// parse for us (SpcIndirectDataContent, the to-be-signed part of a certificate),
// and the writer the fuzzing configuration uses to put a SignedData back
// together without its certificates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

inline void put_der_length(std::vector<uint8_t>& out, size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
    return;
  }
  int count = 0;
  while (count < 8 && (length >> (8 * count)) != 0) ++count;
  out.push_back(static_cast<uint8_t>(0x80 | count));
  while (count-- > 0) out.push_back(static_cast<uint8_t>(length >> (8 * count)));
}

inline void put_der(std::vector<uint8_t>& out, uint8_t tag, const std::vector<uint8_t>& value) {
  out.push_back(tag);
  put_der_length(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

// The one element of `in` with this tag; false for another tag, trailing bytes,
// or an element that does not fit.
inline bool der_only(DerSpan in, uint8_t want, DerSpan* value, DerSpan* whole = nullptr) {
  uint8_t tag = 0;
  return der_next(in, &tag, value, whole) && tag == want && in.size == 0;
}

}  // namespace sim::crypto
