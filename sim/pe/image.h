// A PE32+ image mapped into this process: headers and sections copied to a fresh
// mapping at any address, DIR64 relocations applied, then each section given the
// protection its header asks for (headers read-only, no page both writable and
// executable). The image is unmapped when the object goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/uefi/system_table.h"
#include "sim/pe/pe_file.h"

namespace sim::pe {

class LoadedImage {
 public:
  // Reads, checks and maps a file. On refusal returns nullptr and *error reads
  // "<path>: <what is wrong>".
  static std::unique_ptr<LoadedImage> load_file(const std::string& path, std::string* error);
  // The same from bytes already in memory; `name` stands in for the path.
  static std::unique_ptr<LoadedImage> load(const std::string& name, const std::vector<uint8_t>& file,
                                           std::string* error);
  ~LoadedImage();
  LoadedImage(const LoadedImage&) = delete;
  LoadedImage& operator=(const LoadedImage&) = delete;

  const std::string& name() const { return name_; }  // file name without folders
  const PeLayout& layout() const { return layout_; }
  uint8_t* base() const { return base_; }
  size_t size() const { return layout_.size_of_image; }
  EFI_IMAGE_ENTRY_POINT entry() const;

  bool contains(uint64_t address) const;
  // True when [address, address + length) lies inside one executable section.
  bool in_code(uint64_t address, size_t length = 1) const;
  // Where the function the image exports as `name` lies: inside one of its
  // executable sections. False with *error otherwise.
  bool export_address(const std::string& name, uint64_t* address, std::string* error) const;
  // The section holding an image offset, or nullptr.
  const Section* section_at(uint64_t offset) const;
  // "image-security-driver.efi+0x172A (.text+0x72A)".
  std::string describe(uint64_t address) const;

 private:
  LoadedImage() = default;
  bool map(const std::vector<uint8_t>& file, std::string* error);

  std::string name_;
  PeLayout layout_;
  uint8_t* base_ = nullptr;
  size_t mapped_ = 0;
};

}  // namespace sim::pe
