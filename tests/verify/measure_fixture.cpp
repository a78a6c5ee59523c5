/*
 * Builds the device paths and the PE32+ image that the tests feed to the handlers. The partition
 * path grows out of the disk path, so the disk path is its exact prefix, and the Disk constructor
 * puts a block device on each. The image is written field by field into a zeroed buffer through
 * little-endian helpers that stack from 16 up to 64 bits.
 */
#include "tests/verify/measure_fixture.h"

#include <cstring>

namespace verify_test {

namespace {

void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v));
  put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
void put64(Bytes& b, size_t at, uint64_t v) {
  put32(b, at, static_cast<uint32_t>(v));
  put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

constexpr EFI_GUID kPartitionSignature = {0x5A1E0C0D, 0x1D2B, 0x4C3A, {0x9E, 0x8F, 0x70, 0x61, 0x52, 0x43, 0x34, 0x25}};

}  // namespace

sim::PathBuilder disk_nodes() {
  sim::PathBuilder b;
  b.pci_root().pci(0x17, 0).sata(0, 0xFFFF, 0);
  return b;
}

sim::PathBuilder partition_nodes(uint32_t n) {
  sim::PathBuilder b = disk_nodes();
  // Nodes nest in one path instead of sitting side by side: n = 2 appends node 1 and then node 2,
  // and n = 0 leaves the bare disk nodes.
  for (uint32_t i = 1; i <= n; ++i) b.hard_drive(i, 2048 * i, 204800, kPartitionSignature);
  return b;
}

Disk::Disk(sim::Platform& p, bool removable)
    : disk(sim::install_block_device(p, disk_path(), removable)),
      partition(sim::install_block_device(p, partition_path(), removable)) {}

Bytes PeImage::build() const {
  constexpr size_t kPe = 64;
  constexpr size_t kOptional = kPe + 24;
  constexpr size_t kSections = kOptional + 240;
  // 0x200 bytes of headers plus 0x200 of section data. Fields not written below, the data
  // directories among them, stay zero.
  Bytes b(0x400, 0);
  put16(b, 0, 0x5A4D);
  put32(b, 60, kPe);
  put32(b, kPe, 0x00004550);
  put16(b, kPe + 4, machine);
  put16(b, kPe + 6, 1);      // NumberOfSections
  put16(b, kPe + 20, 240);   // SizeOfOptionalHeader
  put16(b, kPe + 22, 0x22);  // executable, large address aware
  put16(b, kOptional, 0x020B);
  put32(b, kOptional + 16, 0x1000);  // AddressOfEntryPoint
  put64(b, kOptional + 24, image_base);
  put32(b, kOptional + 32, 0x1000);  // SectionAlignment
  put32(b, kOptional + 36, 0x200);   // FileAlignment
  put32(b, kOptional + 56, 0x2000);  // SizeOfImage
  put32(b, kOptional + 60, 0x200);   // SizeOfHeaders
  put16(b, kOptional + 68, subsystem);
  put32(b, kOptional + 108, 16);  // NumberOfRvaAndSizes
  std::memcpy(b.data() + kSections, ".text\0\0\0", 8);
  put32(b, kSections + 8, 0x200);    // VirtualSize
  put32(b, kSections + 12, 0x1000);  // VirtualAddress
  put32(b, kSections + 16, 0x200);   // SizeOfRawData
  put32(b, kSections + 20, 0x200);   // PointerToRawData
  put32(b, kSections + 36, 0x60000020);
  b[0x200] = 0xC3;  // ret
  return b;
}

}  // namespace verify_test
