// Origin classification of any device path against a simulated handle database
// (PCI I/O, block device, load file, firmware volumes): no crash, no read
// outside the path's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/startup.h"
#include "security/origin.h"
#include "security/state.h"
#include "security/trusted_volumes.h"
#include "sim/device_path_builder.h"
#include "sim/devices/devices.h"
#include "sim/firmware_volume.h"
#include "sim/platform.h"

namespace {

constexpr EFI_GUID kVolume = {0xF0F0F0F0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr EFI_GUID kLoadFileNode = {0x5023B95C, 0xDB26, 0x429B, {0xA6, 0x48, 0xBD, 0x47, 0x66, 0x4C, 0x80, 0x12}};
// Any node that a walk can reach from inside the input ends inside input + 64 KiB;
// the zeros there read as a node of length 0, which ends every walk.
constexpr size_t kPadding = 0x10000 + 8;

sim::Platform& shared_platform() {
  static sim::Platform* p = [] {
    auto* q = new sim::Platform;
    startup::cache_firmware_tables(nullptr, q->system_table());
    sim::install_pci_io(*q, sim::PathBuilder().pci_root().pci(2, 0).end(), 0);
    sim::install_pci_io(*q, sim::PathBuilder().pci_root().pci(3, 0).end(), 0x4000);
    sim::install_block_device(*q, sim::PathBuilder().pci_root().pci(1, 0).end(), true);
    sim::install_block_device(*q, sim::PathBuilder().pci_root().pci(1, 1).end(), false, sim::BlockProtocols::kBlockIo2);
    sim::install_load_file(*q, sim::PathBuilder().vendor_media(kLoadFileNode).end());
    EFI_HANDLE fv = sim::FirmwareVolume::install(*q, kVolume, {});
    static EFI_HANDLE trusted[1] = {fv};
    security::state.trusted = trusted;
    security::state.trusted_count = 1;
    return q;
  }();
  return *p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  sim::Platform& p = shared_platform();
  std::vector<uint8_t> path(size + kPadding, 0);
  if (size != 0) std::memcpy(path.data(), data, size);
  const UINT32 origin = security::image_origin(sim::as_path(path), size);
  if (origin > security::kOriginFixedMedia) __builtin_trap();
  p.calls.clear();
  return 0;
}
