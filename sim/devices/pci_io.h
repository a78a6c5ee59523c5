// A PCI device: a handle with a device path and EFI_PCI_IO_PROTOCOL whose
// Attributes (get) answers with the attributes given. Nothing else is served.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/uefi/pci_io.h"

namespace sim {

class Platform;

struct PciDevice {
  EFI_PCI_IO_PROTOCOL pci_io = {};  // first: the member's This leads back here
  std::vector<uint8_t> device_path;
  UINT64 attributes = 0;
  EFI_STATUS attributes_status = EFI_SUCCESS;
  EFI_HANDLE handle = nullptr;

  static std::unique_ptr<PciDevice> install(Platform& p, std::vector<uint8_t> device_path, UINT64 attributes = 0);
};

}  // namespace sim
