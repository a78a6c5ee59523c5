// The three drivers as firmware files: the name of each file in a volume, the
// dependency expression that gates its dispatch, and the volume that holds them.
// The README lists the same names and the reason for each expression.
#pragma once

#include <cstdint>
#include <vector>

#include "common/uefi/base.h"

namespace ffs_writer {

struct Deliverable {
  const char* name;  // "image-security-driver": the image is <name>.efi
  EFI_GUID file_name;
  std::vector<uint8_t> (*dependency)();
};

// In volume order.
const std::vector<Deliverable>& deliverables();

// The drivers the volume's a-priori file names, in the order a DXE core starts
// them before any other driver of the volume: image-security-driver, so that
// every later image passes through its Security protocol.
std::vector<EFI_GUID> apriori();

// The name of build/fv/drivers.fv.
constexpr EFI_GUID kDriversVolume = {0x7D3B1C6E, 0x2A4F, 0x4E8B, {0x9C, 0x61, 0x0B, 0x5A, 0x3E, 0x7F, 0x1D, 0x20}};

// The version the VERSION section of each file gives.
constexpr uint16_t kBuildNumber = 1;
constexpr const char* kVersionText = "1.0";

}  // namespace ffs_writer
