// The platform feature protocol: its interface is a 13-byte block whose byte 7
// carries the launch (0x40) and console lock-out (0x80) flags. Install it before
// the driver starts, or later to fire the driver's arrival notification.
#pragma once

#include <array>
#include <cstdint>

#include "common/uefi/quillon_launch.h"
#include "common/uefi/system_table.h"

namespace sim {

class Protocols;

class PlatformFeature {
 public:
  explicit PlatformFeature(uint8_t flags) {
    block.fill(0x5A);
    block[PLATFORM_FEATURE_FLAGS_OFFSET] = flags;
  }
  EFI_HANDLE install(Protocols& protocols, EFI_HANDLE handle = nullptr);
  std::array<uint8_t, PLATFORM_FEATURE_BLOCK_SIZE> block;
};

}  // namespace sim
