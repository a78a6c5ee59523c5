// Writing PI firmware files and volumes: the one writer of volume images, for
// the simulated platform's volumes (FirmwareVolume::install) and ffs-writer's
// .fv and .ffs files. Sections; FFS files with both checksums and the state bits
// a volume with erase polarity 1 holds; FFS2 volumes with one block map entry, a
// header checksum, an extended header naming the volume, files 8-byte aligned
// and free space erased to 0xFF. Pure functions of their inputs, so two builds
// are byte-identical; sim/volume_image.h reads what they write.
#pragma once

#include <cstdint>
#include <vector>

#include "common/uefi/base.h"
#include "common/uefi/firmware_volume.h"

namespace sim {

// One section: the 4-byte header (or 8 bytes for 16 MiB and more) and the data.
std::vector<uint8_t> ffs_section(EFI_SECTION_TYPE type, const std::vector<uint8_t>& data);

// A file's data: these sections, each 4-byte aligned, zero between them.
std::vector<uint8_t> ffs_file_body(const std::vector<std::vector<uint8_t>>& sections);

// A file of these sections with a data checksum (FFS_ATTRIB_CHECKSUM). The state
// is header and data valid, stored inverted for erase polarity 1. A body of
// 16 MiB or more is refused (empty result).
std::vector<uint8_t> ffs_file(const EFI_GUID& name, EFI_FV_FILETYPE type,
                              const std::vector<std::vector<uint8_t>>& sections);

// A volume holding these files in order. The length is a whole number of
// blocks; the rest is free space.
std::vector<uint8_t> volume_image(const EFI_GUID& name, const std::vector<std::vector<uint8_t>>& files,
                                  uint32_t block_size = 0x1000);

}  // namespace sim
