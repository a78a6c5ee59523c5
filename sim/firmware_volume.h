// A PI firmware volume built in memory from a list of files with sections,
// installed on a new handle with the Firmware Volume2 protocol (ReadFile,
// ReadSection), the Firmware Volume Block2 protocol (ParentHandle,
// GetPhysicalAddress) and a device path. The volume image is also mapped at its
// physical address, so the volume header can be read there.
//
//   EFI_HANDLE fv = sim::FirmwareVolume::install(p, fv_name, {
//       {file_guid, {{EFI_SECTION_RAW, {1, 2, 3}}}}});
#pragma once

#include <cstdint>
#include <vector>

#include "common/uefi/device_path.h"
#include "common/uefi/firmware_volume.h"

namespace sim {

class Platform;

struct FvSection {
  EFI_SECTION_TYPE type;
  std::vector<uint8_t> data;  // what follows the 4-byte section header
};

struct FvFile {
  EFI_GUID name;
  std::vector<FvSection> sections;
  EFI_FV_FILETYPE type = EFI_FV_FILETYPE_FREEFORM;
  // A file read from a volume image: its bytes after the header as stored, which
  // ReadFile hands out (padding between sections included). Empty: built from
  // the sections.
  std::vector<uint8_t> stored_body = {};
};

struct FirmwareVolumeOptions {
  enum class Path { kVolumeNode, kMemoryMapped, kCustom, kNone };
  Path path = Path::kVolumeNode;
  std::vector<uint8_t> custom_path;  // with Path::kCustom: the device path bytes
  EFI_HANDLE parent = nullptr;       // the block protocol's ParentHandle
  uint64_t base = 0;                 // 0: the next free address of the simulated flash
  bool block_protocol = true;        // install the Firmware Volume Block2 protocol
  EFI_STATUS physical_address_status = EFI_SUCCESS;
};

struct VolumeImage;

class FirmwareVolume {
 public:
  static EFI_HANDLE install(Platform& p, const EFI_GUID& fv_name, const std::vector<FvFile>& files,
                            const FirmwareVolumeOptions& options = {});
  // A volume read from an image (sim/volume_image.h), its bytes kept as they are
  // and mapped at its address in the simulated flash. A volume without a name
  // gets a memory-mapped device path unless the options say otherwise.
  static EFI_HANDLE install_image(Platform& p, const VolumeImage& volume, FirmwareVolumeOptions options = {});
  // The volume installed on a handle, or nullptr.
  static FirmwareVolume* on(Platform& p, EFI_HANDLE handle);
  // The PI volume image of these files (FFS2 file system, erase polarity 1,
  // an extended header naming the volume).
  static std::vector<uint8_t> build_image(const EFI_GUID& fv_name, const std::vector<FvFile>& files);

  EFI_FIRMWARE_VOLUME2_PROTOCOL fv2 = {};
  EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL fvb2 = {};

  EFI_GUID name = {};
  EFI_HANDLE handle = nullptr;
  uint64_t base = 0;
  std::vector<uint8_t> image;
  std::vector<uint8_t> device_path;
  std::vector<FvFile> files;
  EFI_STATUS physical_address_status = EFI_SUCCESS;
  unsigned read_section_calls = 0;
};

// Device path bytes of a volume node, Fv(name)/End, and a memory-mapped one.
std::vector<uint8_t> volume_node_path(const EFI_GUID& fv_name);
std::vector<uint8_t> memory_mapped_path(uint64_t start, uint64_t end);

}  // namespace sim
