// A block device: a handle with a device path and EFI_BLOCK_IO_PROTOCOL whose
// media record says whether the media is removable. Reads and writes are not
// served; the drivers only look at the media record.
//
//   auto disk = sim::BlockDevice::install(p, PathBuilder().pci_root().pci(0x17, 0).sata(0, 0xFFFF, 0).end());
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/uefi/block_io.h"

namespace sim {

class Platform;

struct BlockDevice {
  std::vector<uint8_t> device_path;
  EFI_BLOCK_IO_MEDIA media = {};
  EFI_BLOCK_IO_PROTOCOL block_io = {};
  EFI_HANDLE handle = nullptr;

  // `partition` marks a logical partition (a child of the whole disk).
  static std::unique_ptr<BlockDevice> install(Platform& p, std::vector<uint8_t> device_path, bool removable = false,
                                              bool partition = false);
};

}  // namespace sim
