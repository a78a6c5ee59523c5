// Builds small PE32+ EFI images in memory for the loader's tests: a code section
// at RVA 0x1000, an optional data section at 0x2000 and base relocations at
// 0x3000, with every header field a test may want to spoil.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/bytes.h"

namespace test_image {

// The base lies above 4 GB, so an address inside the image needs all 64 bits: the start of the
// data section is 0x180002000.
constexpr uint64_t kImageBase = 0x180000000ull;
constexpr uint32_t kCodeRva = 0x1000;
// The sections sit one page apart at fixed places, so code and data must each fit in 0x1000 bytes
// to stay clear of the next section.
constexpr uint32_t kDataRva = 0x2000;
constexpr uint32_t kRelocRva = 0x3000;
// Room for the section table: it starts at 328 and three headers of 40 bytes end at 448, well
// below 0x400.
constexpr uint32_t kHeadersSize = 0x400;
constexpr uint32_t kPeOffset = 0x40;
// The 24 bytes are the 4-byte PE signature and the 20-byte COFF header.
constexpr uint32_t kOptionalOffset = kPeOffset + 24;
constexpr uint32_t kSectionTableOffset = kOptionalOffset + 240;

// Values are written as given, without checks, so a test can build an image that the loader must
// reject.
struct Spec {
  std::vector<uint8_t> code;
  std::vector<uint8_t> data;
  // The fields themselves must already hold kImageBase plus an RVA in `code` or `data`; build only
  // lists them for relocation.
  std::vector<uint32_t> dir64;  // RVAs of 64-bit fields holding kImageBase-based addresses
  uint32_t entry = kCodeRva;
  uint16_t machine = 0x8664;
  uint16_t magic = 0x20B;
  uint16_t subsystem = 11;
  // Only the header field changes with this; the sections stay at their fixed RVAs.
  uint32_t section_alignment = 0x1000;
  uint32_t code_characteristics = 0x60000020;  // code, execute, read
};

using sim::put16;
using sim::put32;
using sim::put64;

// Works for any nonzero `to`, as long as the sum fits in 32 bits: with 0x200, 0 stays 0 and 0x201
// becomes 0x400.
inline uint32_t round_up(uint32_t n, uint32_t to) { return (n + to - 1) / to * to; }

// Offsets of header fields in a built image, for tests that spoil them.
namespace field {
constexpr size_t kMachine = kPeOffset + 4;
constexpr size_t kSectionCount = kPeOffset + 6;
constexpr size_t kMagic = kOptionalOffset;
constexpr size_t kEntry = kOptionalOffset + 16;
constexpr size_t kSectionAlignment = kOptionalOffset + 32;
constexpr size_t kSizeOfImage = kOptionalOffset + 56;
constexpr size_t kSizeOfHeaders = kOptionalOffset + 60;
constexpr size_t kSubsystem = kOptionalOffset + 68;
// A directory entry is an RVA followed by a 4-byte size, so the size lies 4 bytes further on.
inline constexpr size_t directory(unsigned index) { return kOptionalOffset + 112 + 8 * index; }
inline constexpr size_t section(unsigned index) { return kSectionTableOffset + 40 * index; }
// From here on the offsets count from the start of one section header and must be added to
// section(index), unlike the absolute ones above.
constexpr size_t kSectionVirtualSize = 8;
constexpr size_t kSectionVirtualAddress = 12;
constexpr size_t kSectionRawSize = 16;
constexpr size_t kSectionRawOffset = 20;
constexpr size_t kSectionCharacteristics = 36;
}  // namespace field

inline std::vector<uint8_t> build(const Spec& s) {
  struct Sec {
    const char* name;
    uint32_t rva;
    std::vector<uint8_t> bytes;
    uint32_t characteristics;
  };
  std::vector<Sec> sections;
  sections.push_back({".text", kCodeRva, s.code, s.code_characteristics});
  if (!s.data.empty()) sections.push_back({".data", kDataRva, s.data, 0xC0000040});
  if (!s.dir64.empty()) {
    // One block per 4 KB page.
    std::vector<uint8_t> relocs;
    std::vector<uint32_t> sorted = s.dir64;
    size_t i = 0;
    while (i < sorted.size()) {
      const uint32_t page = sorted[i] & ~0xFFFu;
      std::vector<uint16_t> entries;
      while (i < sorted.size() && (sorted[i] & ~0xFFFu) == page)
        entries.push_back(static_cast<uint16_t>((10u << 12) | (sorted[i++] & 0xFFF)));
      if (entries.size() % 2) entries.push_back(0);  // absolute padding
      const size_t at = relocs.size();
      relocs.resize(at + 8 + 2 * entries.size());
      put32(relocs, at, page);
      put32(relocs, at + 4, static_cast<uint32_t>(8 + 2 * entries.size()));
      for (size_t k = 0; k < entries.size(); ++k) put16(relocs, at + 8 + 2 * k, entries[k]);
    }
    sections.push_back({".reloc", kRelocRva, relocs, 0x42000040});
  }

  uint32_t file_size = kHeadersSize;
  std::vector<uint32_t> raw_offsets;
  for (const Sec& sec : sections) {
    raw_offsets.push_back(file_size);
    file_size += round_up(static_cast<uint32_t>(sec.bytes.size()), 0x200);
  }
  const uint32_t size_of_image =
      round_up(sections.back().rva + static_cast<uint32_t>(sections.back().bytes.size()), 0x1000);

  std::vector<uint8_t> b(file_size, 0);
  b[0] = 'M';
  b[1] = 'Z';
  put32(b, 0x3C, kPeOffset);
  std::memcpy(&b[kPeOffset], "PE\0\0", 4);
  put16(b, field::kMachine, s.machine);
  put16(b, field::kSectionCount, static_cast<uint16_t>(sections.size()));
  put16(b, kPeOffset + 20, 240);
  put16(b, kPeOffset + 22, 0x2022);
  put16(b, field::kMagic, s.magic);
  put32(b, field::kEntry, s.entry);
  put64(b, kOptionalOffset + 24, kImageBase);
  put32(b, field::kSectionAlignment, s.section_alignment);
  put32(b, kOptionalOffset + 36, 0x200);
  put32(b, field::kSizeOfImage, size_of_image);
  put32(b, field::kSizeOfHeaders, kHeadersSize);
  put16(b, field::kSubsystem, s.subsystem);
  put16(b, kOptionalOffset + 70, 0x160);
  put32(b, kOptionalOffset + 108, 16);
  if (!s.dir64.empty()) {
    put32(b, field::directory(5), kRelocRva);
    put32(b, field::directory(5) + 4, static_cast<uint32_t>(sections.back().bytes.size()));
  }
  for (size_t i = 0; i < sections.size(); ++i) {
    const size_t h = field::section(static_cast<unsigned>(i));
    std::memcpy(&b[h], sections[i].name, std::strlen(sections[i].name));
    put32(b, h + field::kSectionVirtualSize, static_cast<uint32_t>(sections[i].bytes.size()));
    put32(b, h + field::kSectionVirtualAddress, sections[i].rva);
    put32(b, h + field::kSectionRawSize, round_up(static_cast<uint32_t>(sections[i].bytes.size()), 0x200));
    put32(b, h + field::kSectionRawOffset, raw_offsets[i]);
    put32(b, h + field::kSectionCharacteristics, sections[i].characteristics);
    std::memcpy(&b[raw_offsets[i]], sections[i].bytes.data(), sections[i].bytes.size());
  }
  return b;
}

// An image whose entry is just `code`.
inline std::vector<uint8_t> with_code(std::vector<uint8_t> code) {
  Spec s;
  s.code = std::move(code);
  return build(s);
}

}  // namespace test_image
