// Shared pieces of the measurement and verification handler tests: a disk with a
// partition on Block I/O, and a small valid PE32+ image.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/device_path_builder.h"
#include "sim/devices/devices.h"
#include "sim/platform.h"

namespace verify_test {

using Bytes = std::vector<uint8_t>;

// PciRoot(0)/Pci(0x17,0)/Sata(0,0xFFFF,0), with partition `n` as the nodes after it.
sim::PathBuilder disk_nodes();
sim::PathBuilder partition_nodes(uint32_t n = 1);

// A whole disk and its first partition, both on Block I/O.
struct Disk {
  sim::BlockDevice& disk;
  sim::BlockDevice& partition;
  explicit Disk(sim::Platform& p, bool removable = false);
  static Bytes disk_path() { return disk_nodes().end(); }
  static Bytes partition_path() { return partition_nodes().end(); }
  // The partition path followed by \EFI\BOOT\image.efi.
  static Bytes image_path() { return partition_nodes().file(u"\\EFI\\BOOT\\image.efi").end(); }
};

// A minimal valid PE32+ image: one section, 16 data directories.
struct PeImage {
  uint64_t image_base = 0x180000000ull;
  uint16_t subsystem = 11;
  uint16_t machine = 0x8664;
  Bytes build() const;
};

}  // namespace verify_test
