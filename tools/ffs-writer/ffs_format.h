// ffs-writer's firmware files and volumes: the sections, files and volumes of
// the one writer (sim/volume_writer.h), and the sections and files of ffs-writer
// alone (user interface, version, the DXE a-priori file).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/uefi/base.h"
#include "common/uefi/firmware_volume.h"

namespace ffs_writer {

using Bytes = std::vector<uint8_t>;

// One section: the 4-byte header (or 8 bytes for 16 MiB and more) and the data.
Bytes section(EFI_SECTION_TYPE type, const Bytes& data);
// USER_INTERFACE data: the name in UCS-2 with its NUL.
Bytes user_interface(const std::string& name);
// VERSION data: the build number, then the text in UCS-2 with its NUL.
Bytes version(uint16_t build_number, const std::string& text);

// A file of these sections, each 4-byte aligned inside the file, with a data
// checksum (FFS_ATTRIB_CHECKSUM). The state is header and data valid, stored
// inverted for erase polarity 1. A body of 16 MiB or more is refused (empty result).
Bytes file(const EFI_GUID& name, EFI_FV_FILETYPE type, const std::vector<Bytes>& sections);

// The DXE a-priori file: a freeform file named FC510EE7-FFDC-11D4-BD41-0080C73C8881
// whose one RAW section lists the names of the driver files a DXE core starts
// first, in this order.
Bytes apriori_file(const std::vector<EFI_GUID>& names);

// A volume holding these files in order. The length is a whole number of
// blocks; the rest is free space.
Bytes volume(const EFI_GUID& name, const std::vector<Bytes>& files, uint32_t block_size = 0x1000);

}  // namespace ffs_writer
