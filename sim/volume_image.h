// Reading a PI firmware volume image (a .fv file, or bytes from a scenario):
// the header and its checksum, the block map, the extended header's name, and
// every file with its header and data checksums, state bits and sections. The
// reader stays inside the given bytes on any input and refuses what a DXE core
// could not trust, with a message naming the offset and what is wrong:
//
//   sim::VolumeImage volume;
//   std::string error;
//   if (!sim::parse_volume_image(bytes, &volume, &error)) ... // "file at 0x48: bad header checksum"
//   EFI_HANDLE h = sim::FirmwareVolume::install_image(platform, volume);
//
// Only live files are kept (header and data valid, not deleted); pad files are
// skipped. Encapsulating sections (compressed, GUID-defined) are kept as they are,
// not opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/firmware_volume.h"

namespace sim {

struct VolumeImage {
  std::vector<uint8_t> bytes;  // the whole image, as given
  bool named = false;          // an extended header gave the volume a name
  EFI_GUID name = {};
  EFI_GUID file_system = {};
  uint32_t attributes = 0;
  uint32_t block_size = 0;           // of the first block map entry
  std::vector<FvFile> files;         // in volume order
  std::vector<size_t> file_offsets;  // where each file's header starts
};

// Parses a whole volume image. On failure returns false with *error set and
// leaves *out unspecified.
bool parse_volume_image(const std::vector<uint8_t>& bytes, VolumeImage* out, std::string* error);

// Parses one FFS file standing alone (an .ffs file), as a volume of erase
// polarity 1 would hold it: header checksum, a size equal to the bytes given,
// header and data valid and not deleted, the data checksum and the sections.
// On failure returns false with *error set ("bad header checksum", "a firmware
// volume, not an FFS file", ...).
bool parse_ffs_file(const std::vector<uint8_t>& bytes, FvFile* out, std::string* error);

// Reads and parses a volume image file; the error names the file.
bool load_volume_image(const std::string& path, VolumeImage* out, std::string* error);

}  // namespace sim
