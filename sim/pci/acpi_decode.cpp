#include "sim/pci/acpi_decode.h"

#include <cstdio>

namespace sim::pci {
namespace {

uint64_t le(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

}  // namespace

DecodedPadding decode_padding(const uint8_t* bytes, size_t size) {
  DecodedPadding out;
  size_t at = 0;
  while (at < size) {
    const uint8_t tag = bytes[at];
    if (tag == 0x79) {  // small item, end tag: name 0xF, length 1
      if (size - at < 2) {
        out.error = "end tag cut short";
        return out;
      }
      out.size = at + 2;
      out.ok = true;
      return out;
    }
    if (tag != 0x8A) {
      out.error = "unexpected tag " + std::to_string(tag) + " at " + std::to_string(at);
      return out;
    }
    if (size - at < 3) {
      out.error = "large item header cut short";
      return out;
    }
    const uint64_t length = le(bytes + at + 1, 2);
    if (length != 43 || size - at - 3 < length) {
      out.error = "QWORD descriptor length " + std::to_string(length);
      return out;
    }
    const uint8_t* d = bytes + at + 3;
    out.descriptors.push_back(
        {d[0], d[1], d[2], le(d + 3, 8), le(d + 11, 8), le(d + 19, 8), le(d + 27, 8), le(d + 35, 8)});
    at += 3 + length;
  }
  out.error = "no end tag";
  return out;
}

PaddingSummary summarize(const DecodedPadding& decoded) {
  PaddingSummary s;
  for (const QwordDescriptor& d : decoded.descriptors) {
    if (d.resource_type == 2) s.buses = d.length + 1;
    if (d.resource_type == 1) s.io = d.length;
    // Memory counts as prefetchable only when both bits 1 and 2 are set: 0x06 qualifies, 0x02 does
    // not. A later descriptor of the same kind replaces the earlier amounts instead of adding to
    // them.
    if (d.resource_type == 0 && (d.type_specific_flags & 0x06) == 0x06) {
      s.prefetch = d.length;
      s.prefetch_alignment = d.range_maximum;
      s.prefetch_granularity = d.granularity;
    } else if (d.resource_type == 0) {
      s.memory = d.length;
      s.memory_alignment = d.range_maximum;
    }
  }
  return s;
}

std::string describe(const PaddingSummary& s) {
  // The shifts round down, so 1.5 MB prints as 1 MB.
  char text[160];
  std::snprintf(text, sizeof text, "buses %llu, mem %llu MB, pref %llu MB, io %llu KB",
                static_cast<unsigned long long>(s.buses), static_cast<unsigned long long>(s.memory >> 20),
                static_cast<unsigned long long>(s.prefetch >> 20), static_cast<unsigned long long>(s.io >> 10));
  return text;
}

}  // namespace sim::pci
