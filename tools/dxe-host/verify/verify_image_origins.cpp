#include "tools/dxe-host/verify/verify_image_origins.h"

#include <cstring>

#include "common/uefi/fv_descriptor_table.h"
#include "sim/device_path_builder.h"
#include "sim/devices/devices.h"
#include "sim/firmware_volume.h"
#include "sim/fv_descriptor_record.h"
#include "sim/platform.h"

namespace dxe_host {

namespace {

struct Named {
  const char* name;
  Origin origin;
};
constexpr Named kOrigins[] = {{"fv", Origin::kFirmwareVolume},
                              {"option-rom", Origin::kOptionRom},
                              {"removable", Origin::kRemovable},
                              {"fixed", Origin::kFixed},
                              {"unknown", Origin::kUnknown}};

constexpr EFI_GUID kVolume = {0x7E1A3C52, 0x90B4, 0x4D6F, {0x8A, 0x21, 0x3B, 0x5C, 0x7D, 0x9E, 0x0F, 0x11}};
constexpr EFI_GUID kVolumeFile = {0x7E1A3C52, 0x90B4, 0x4D6F, {0x8A, 0x21, 0x3B, 0x5C, 0x7D, 0x9E, 0x0F, 0x12}};
constexpr EFI_GUID kPartition = {0x7E1A3C52, 0x90B4, 0x4D6F, {0x8A, 0x21, 0x3B, 0x5C, 0x7D, 0x9E, 0x0F, 0x13}};
// The firmware volume descriptor HOB with one descriptor: the volume, trusted.
std::vector<uint8_t> trusted_volume_record() {
  return sim::fv_descriptor_record({{kVolume, 0, 0, fv_descriptor::kTrustedAttribute}});
}

// The same SATA disk for fixed and removable media; only its media record differs.
sim::PathBuilder disk() {
  sim::PathBuilder b;
  b.pci_root().pci(0x17, 0).sata(0, 0xFFFF, 0);
  return b;
}

sim::PathBuilder partition() {
  sim::PathBuilder b = disk();
  b.hard_drive(1, 2048, 204800, kPartition);
  return b;
}

sim::PathBuilder option_rom_device() {
  sim::PathBuilder b;
  b.pci_root().pci(2, 0);
  return b;
}

std::u16string efi_file_name(const std::string& file_name) {
  const std::string base = file_name.substr(file_name.find_last_of('/') + 1);
  std::u16string out = u"\\EFI\\BOOT\\";
  for (unsigned char c : base) out.push_back(c < 0x80 ? c : u'_');
  return out;
}

}  // namespace

std::optional<Origin> origin_by_name(const std::string& name) {
  for (const Named& n : kOrigins)
    if (name == n.name) return n.origin;
  return std::nullopt;
}

std::string origin_names() { return "fv, option-rom, removable, fixed or unknown"; }

OriginDevices::OriginDevices(sim::Platform& p, Origin origin) : origin_(origin) {
  switch (origin) {
    case Origin::kFixed:
    case Origin::kRemovable:
      sim::install_block_device(p, disk().end(), origin == Origin::kRemovable);
      sim::install_block_device(p, partition().end(), origin == Origin::kRemovable);
      break;
    case Origin::kOptionRom: sim::install_pci_io(p, option_rom_device().end(), 0); break;
    case Origin::kFirmwareVolume:
      p.hobs.add_raw(trusted_volume_record());
      sim::FirmwareVolume::install(p, kVolume, {});
      break;
    case Origin::kUnknown: break;
  }
}

std::vector<uint8_t> OriginDevices::image_path(const std::string& file_name) const {
  return image_path_on_disk(efi_file_name(file_name));
}

std::vector<uint8_t> OriginDevices::image_path_on_disk(const std::u16string& disk_path) const {
  switch (origin_) {
    case Origin::kFixed:
    case Origin::kRemovable: return partition().file(disk_path).end();
    case Origin::kOptionRom: return option_rom_device().offset_range(0, 0xFFFF).end();
    case Origin::kFirmwareVolume: return sim::PathBuilder().fv(kVolume).fv_file(kVolumeFile).end();
    case Origin::kUnknown: break;
  }
  return sim::PathBuilder().pci_root().pci(9, 0).end();
}

}  // namespace dxe_host
