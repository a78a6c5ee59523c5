// Image origin classification: the first node of a known kind decides, through
// the protocols of the handle that owns that part of the path.
#include <gtest/gtest.h>

#include <functional>

#include "security/origin.h"
#include "sim/devices/devices.h"
#include "sim/firmware_volume.h"
#include "tests/security/fixture.h"

namespace security_test {
namespace {

// In the table below, kTrustedFv and kOtherFv have descriptors while kFile and kFile2 only fill
// file nodes, so trust can come from the volume alone and not from the file it holds.
const EFI_GUID kTrustedFv = guid(1);
const EFI_GUID kOtherFv = guid(2);
const EFI_GUID kFile = guid(3);
const EFI_GUID kFile2 = guid(4);
// Must match the vendor GUID that the classifier looks for: firmware_load_file expects 1 with this
// value, while other_vendor_node has the same setup with guid(6) and expects 0.
const EFI_GUID kLoadFileNode = {0x5023B95C, 0xDB26, 0x429B, {0xA6, 0x48, 0xBD, 0x47, 0x66, 0x4C, 0x80, 0x12}};
// Three places have to agree on this address: the descriptor range in Classifies, the volume made
// by mapped_volume, and the memory-mapped node in memory_mapped_falls_back_to_volume.
constexpr uint64_t kMappedBase = 0xE0000000;

std::vector<uint8_t> pci() { return sim::PathBuilder().pci_root().pci(2, 0).end(); }
// Cases use this both to install the device and as the prefix of the image path, so the device
// handle is found by its path. Changing it here keeps both sides in step.
std::vector<uint8_t> disk() { return sim::PathBuilder().pci_root().pci(1, 0).sata(0, 0xFFFF, 0).end(); }
std::vector<uint8_t> vendor_node() { return sim::PathBuilder().vendor_media(kLoadFileNode).end(); }

// One row of the table. The setup may be null when no handle is needed, and Classifies checks for
// that before calling it.
struct OriginCase {
  const char* name;
  std::function<void(sim::Platform&)> setup;
  std::vector<uint8_t> path;
  // Expected class: 0 is unknown, 1 is expected for images from trusted volumes, embedded ROMs and
  // the firmware load file, 2 for option ROMs, 3 for removable disks and paths with a network
  // node, 4 for fixed disks.
  UINT32 origin;
};

// SecurityTest is an ordinary fixture, so the parameter comes from WithParamInterface and not from
// TestWithParam, which would bring in a second ::testing::Test base.
class Origin : public SecurityTest, public ::testing::WithParamInterface<OriginCase> {};

TEST_P(Origin, Classifies) {
  const OriginCase& c = GetParam();
  // One trusted volume by name, one memory-mapped trusted range, one untrusted volume.
  p.hobs.add_raw(descriptor_record(
      {{kTrustedFv, 0, 0, kTrusted}, {kOtherFv, 0, 0, 0}, {guid(9), kMappedBase, 0x10000, kTrusted}}));
  if (c.setup) c.setup(p);
  start();
  EXPECT_EQ(security::image_origin(sim::as_path(c.path)), c.origin);
  EXPECT_EQ(security::image_origin(sim::as_path(c.path), c.path.size()), c.origin);
}

void volume(sim::Platform& p, const EFI_GUID& name) { sim::FirmwareVolume::install(p, name, {}); }
// The handle owns both volume nodes, guid(7) and kTrustedFv. The image path starts with the same
// two, so after the handle's part only the file node is left, and the inner volume decides.
void nested_volume(sim::Platform& p) {
  sim::FirmwareVolumeOptions o;
  o.path = sim::FirmwareVolumeOptions::Path::kCustom;
  o.custom_path = sim::PathBuilder().fv(guid(7)).fv(kTrustedFv).end();
  sim::FirmwareVolume::install(p, kTrustedFv, {}, o);
}
// The handle's path is a memory-mapped node instead of a volume name, so trust has to come from
// the address range given to guid(9) in Classifies.
void mapped_volume(sim::Platform& p) {
  sim::FirmwareVolumeOptions o;
  o.path = sim::FirmwareVolumeOptions::Path::kMemoryMapped;
  o.base = kMappedBase;
  sim::FirmwareVolume::install(p, guid(9), {}, o);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Origin,
    ::testing::Values(
        OriginCase{"trusted_volume_file", [](sim::Platform& p) { volume(p, kTrustedFv); },
                   sim::PathBuilder().fv(kTrustedFv).fv_file(kFile).end(), 1},
        OriginCase{"untrusted_volume_file", [](sim::Platform& p) { volume(p, kOtherFv); },
                   sim::PathBuilder().fv(kOtherFv).fv_file(kFile).end(), 0},
        OriginCase{"no_volume_handle", nullptr, sim::PathBuilder().fv(kTrustedFv).fv_file(kFile).end(), 0},
        OriginCase{"nested_volume_nodes_skipped", nested_volume,
                   sim::PathBuilder().fv(guid(7)).fv(kTrustedFv).fv_file(kFile).end(), 1},
        OriginCase{"file_node_must_end_the_path", [](sim::Platform& p) { volume(p, kTrustedFv); },
                   sim::PathBuilder().fv(kTrustedFv).fv_file(kFile).fv_file(kFile2).end(), 0},
        OriginCase{"volume_without_file_node", [](sim::Platform& p) { volume(p, kTrustedFv); },
                   sim::PathBuilder().fv(kTrustedFv).end(), 0},
        OriginCase{"embedded_rom", [](sim::Platform& p) { sim::install_pci_io(p, pci(), 0x4000); },
                   sim::PathBuilder().append(pci()).offset_range(0, 0xFFFF).end(), 1},
        OriginCase{"option_rom", [](sim::Platform& p) { sim::install_pci_io(p, pci(), 0x2000); },
                   sim::PathBuilder().append(pci()).offset_range(0, 0xFFFF).end(), 2},
        OriginCase{"option_rom_with_node_before_end", [](sim::Platform& p) { sim::install_pci_io(p, pci(), 0); },
                   sim::PathBuilder().append(pci()).offset_range(0, 0xFFFF).fv_file(kFile).end(), 0},
        OriginCase{"option_rom_behind_a_bridge", [](sim::Platform& p) { sim::install_pci_io(p, pci(), 0); },
                   sim::PathBuilder().append(pci()).pci(0, 0).offset_range(0, 0xFFFF).end(), 0},
        OriginCase{"option_rom_attributes_fail",
                   [](sim::Platform& p) { sim::install_pci_io(p, pci(), 0).attributes_status = EFI_DEVICE_ERROR; },
                   sim::PathBuilder().append(pci()).offset_range(0, 0xFFFF).end(), 0},
        OriginCase{"memory_mapped_falls_back_to_volume", mapped_volume,
                   sim::PathBuilder().memory_mapped(11, kMappedBase, kMappedBase + 0xFFF).fv_file(kFile).end(), 1},
        OriginCase{"removable_disk_file", [](sim::Platform& p) { sim::install_block_device(p, disk(), true); },
                   sim::PathBuilder().append(disk()).hard_drive(1, 34, 1000, guid(5)).file(u"\\a.efi").end(), 3},
        OriginCase{"fixed_disk_file", [](sim::Platform& p) { sim::install_block_device(p, disk(), false); },
                   sim::PathBuilder().append(disk()).hard_drive(1, 34, 1000, guid(5)).file(u"\\a.efi").end(), 4},
        OriginCase{"block_io2_only",
                   [](sim::Platform& p) { sim::install_block_device(p, disk(), true, sim::BlockProtocols::kBlockIo2); },
                   sim::PathBuilder().append(disk()).file(u"\\a.efi").end(), 3},
        OriginCase{"file_without_block_device", nullptr, sim::PathBuilder().append(disk()).file(u"\\a.efi").end(), 0},
        OriginCase{"firmware_load_file", [](sim::Platform& p) { sim::install_load_file(p, vendor_node()); },
                   vendor_node(), 1},
        OriginCase{"firmware_load_file_with_file", [](sim::Platform& p) { sim::install_load_file(p, vendor_node()); },
                   sim::PathBuilder().vendor_media(kLoadFileNode).fv_file(kFile).end(), 1},
        OriginCase{"firmware_load_file_two_files", [](sim::Platform& p) { sim::install_load_file(p, vendor_node()); },
                   sim::PathBuilder().vendor_media(kLoadFileNode).fv_file(kFile).fv_file(kFile2).end(), 0},
        OriginCase{
            "firmware_load_file_node_not_first",
            [](sim::Platform&
                   p) { sim::install_load_file(p, sim::PathBuilder().pci_root().vendor_media(kLoadFileNode).end()); },
            sim::PathBuilder().pci_root().vendor_media(kLoadFileNode).end(), 0},
        OriginCase{"other_vendor_node",
                   [](sim::Platform& p) { sim::install_load_file(p, sim::PathBuilder().vendor_media(guid(6)).end()); },
                   sim::PathBuilder().vendor_media(guid(6)).end(), 0},
        OriginCase{"network_before_file", [](sim::Platform& p) { sim::install_block_device(p, disk(), false); },
                   sim::PathBuilder().append(disk()).mac({0, 1, 2, 3, 4, 5}).file(u"\\a.efi").end(), 3},
        OriginCase{"bare_pci_path", nullptr, pci(), 0},
        OriginCase{"end_node_alone", nullptr, sim::PathBuilder().end(), 0},
        // A node shorter than its header ends the walk before the file node: unknown.
        OriginCase{"short_node_ends_walk", [](sim::Platform& p) { sim::install_block_device(p, disk(), false); },
                   sim::PathBuilder().append(disk()).raw({0x01, 0x01, 0x03, 0x00}).file(u"\\a.efi").end(), 0},
        OriginCase{"zero_length_node", nullptr, sim::PathBuilder().raw({0x04, 0x04, 0x00, 0x00}).end(), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A path whose nodes run past the given limit is not read beyond it.
TEST_F(SecurityTest, LimitStopsTheWalk) {
  start();
  // The root node takes 12 bytes in its usual ACPI form, so the limit of 12 used below ends
  // exactly where the file node begins.
  std::vector<uint8_t> path = sim::PathBuilder().pci_root().file(u"\\a.efi").end();
  EXPECT_EQ(security::image_origin(sim::as_path(path), 12), 0u);
}

}  // namespace
}  // namespace security_test
