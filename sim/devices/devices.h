// Simulated devices the security driver asks about: PCI I/O with attributes,
// Block I/O and Block I/O2 media, and Load File. Each is installed on a new
// handle together with the device path given.
#pragma once

#include <cstdint>
#include <vector>

#include "common/uefi/block_io.h"
#include "common/uefi/load_file.h"
#include "common/uefi/pci_io.h"

namespace sim {

class Platform;

struct PciIoDevice {
  EFI_PCI_IO_PROTOCOL protocol = {};
  EFI_HANDLE handle = nullptr;
  std::vector<uint8_t> path;
  UINT64 attributes = 0;                       // what Attributes(Get) returns
  EFI_STATUS attributes_status = EFI_SUCCESS;  // and with which status
  unsigned attribute_calls = 0;
};
PciIoDevice& install_pci_io(Platform& p, const std::vector<uint8_t>& path, UINT64 attributes);

enum class BlockProtocols { kBlockIo, kBlockIo2, kBoth };

struct BlockDevice {
  EFI_BLOCK_IO_PROTOCOL block_io = {};
  EFI_BLOCK_IO2_PROTOCOL block_io2 = {};
  EFI_BLOCK_IO_MEDIA media = {};
  EFI_HANDLE handle = nullptr;
  std::vector<uint8_t> path;
};
BlockDevice& install_block_device(Platform& p, const std::vector<uint8_t>& path, bool removable,
                                  BlockProtocols protocols = BlockProtocols::kBlockIo);

struct LoadFileDevice {
  EFI_LOAD_FILE_PROTOCOL protocol = {};
  EFI_HANDLE handle = nullptr;
  std::vector<uint8_t> path;
};
LoadFileDevice& install_load_file(Platform& p, const std::vector<uint8_t>& path);

// A handle with nothing but a device path.
EFI_HANDLE install_device_path(Platform& p, const std::vector<uint8_t>& path);

}  // namespace sim
