// The devices behind each image origin verify-image offers, and the device path
// an image of that origin is handed over with.
//   fixed       a file on a partition of a non-removable SATA disk (Block I/O)
//   removable   the same on removable media
//   option-rom  a PCI device's ROM: Pci(...)/Offset(...), without the embedded-ROM attribute
//   fv          a file in a firmware volume the descriptor table marks trusted
//   unknown     a bare PCI path, which no origin rule recognises
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {
class Platform;
}

namespace dxe_host {

enum class Origin { kFirmwareVolume, kOptionRom, kRemovable, kFixed, kUnknown };

std::optional<Origin> origin_by_name(const std::string& name);
std::string origin_names();  // "fv, option-rom, removable, fixed or unknown"

class OriginDevices {
 public:
  // Installs the devices (and, for fv, the descriptor HOB, so before the driver starts).
  OriginDevices(sim::Platform& p, Origin origin);
  // The device path of an image file of this origin.
  std::vector<uint8_t> image_path(const std::string& file_name) const;
  // The same for a file at `disk_path` (\EFI\BOOT\BOOTX64.EFI) on the disk.
  std::vector<uint8_t> image_path_on_disk(const std::u16string& disk_path) const;

 private:
  Origin origin_;
};

}  // namespace dxe_host
