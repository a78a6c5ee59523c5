// Reads and checks the headers of a PE32+ file before anything of it is mapped:
// x64 only, an EFI subsystem (application, boot-service or runtime driver), no
// import table, headers, sections and relocations inside the file and the image.
// Every read is bounded by the file's size; a refusal says what is wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::pe {

struct Section {
  std::string name;  // up to 8 characters, NUL padding removed
  uint32_t virtual_address = 0;
  uint32_t virtual_size = 0;  // bytes in memory (raw size when the header gives 0)
  uint32_t raw_offset = 0;    // where its bytes start in the file
  uint32_t raw_size = 0;      // bytes taken from the file (the rest is zero)
  bool readable = false;
  bool writable = false;
  bool executable = false;
};

struct PeLayout {
  uint64_t image_base = 0;  // preferred address
  uint32_t size_of_image = 0;
  uint32_t size_of_headers = 0;
  uint32_t section_alignment = 0;
  uint32_t entry_point = 0;  // RVA
  uint16_t subsystem = 0;
  bool relocations_stripped = false;
  uint32_t relocation_rva = 0;  // base relocation directory; 0 when absent
  uint32_t relocation_size = 0;
  uint32_t export_rva = 0;  // export directory; 0 when absent
  uint32_t export_size = 0;
  std::vector<Section> sections;
};

constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr uint16_t kSubsystemEfiApplication = 10;
constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;
constexpr uint16_t kSubsystemEfiRuntimeDriver = 12;

// Checks the file; on refusal returns false with *error saying why (no file name).
bool parse_pe(const std::vector<uint8_t>& file, PeLayout* layout, std::string* error);

// The RVA of the function the export table names `name`, read from the mapped
// image (every read stays inside it). False with *error when the image exports
// no such name, or the table is malformed or forwards the name elsewhere.
bool find_export(const uint8_t* image, const PeLayout& layout, const std::string& name, uint32_t* rva,
                 std::string* error);

// Applies the DIR64 base relocations of the mapped image in place, for an image
// mapped at image_base + delta. The directory is read from the mapped image and
// every block and target must stay inside it.
bool apply_relocations(uint8_t* image, const PeLayout& layout, uint64_t delta, std::string* error);

}  // namespace sim::pe
