// Classification by the first node of a known kind: the protocols on the handle
// that owns that part of the path say what kind of device the node sits on.
#include "security/origin.h"

#include "common/uefi/block_io.h"
#include "common/uefi/firmware_volume.h"
#include "common/uefi/load_file.h"
#include "common/uefi/pci_io.h"
#include "security/locate.h"
#include "security/path_nodes.h"
#include "security/state.h"
#include "security/trusted_volumes.h"

namespace security {
namespace {

constexpr EFI_GUID kFirmwareLoadFileNodeGuid = {
    0x5023B95C, 0xDB26, 0x429B, {0xA6, 0x48, 0xBD, 0x47, 0x66, 0x4C, 0x80, 0x12}};
// The 4-byte node header plus a 16-byte GUID: a vendor node with data behind its GUID does not
// match.
constexpr UINT16 kVendorNodeLength = 20;

using Classifier = UINT32 (*)(const PathView& path, const EFI_DEVICE_PATH_PROTOCOL* node);

// Accepts only volume nodes, one file node and the end of the path, and then only when the
// volume's handle is on the trusted list.
UINT32 firmware_volume_origin(const PathView& path, const EFI_DEVICE_PATH_PROTOCOL* node) {
  Located<EFI_FIRMWARE_VOLUME2_PROTOCOL> fv;
  if (!locate_on_path(path.start, &fv)) return kOriginUnknown;
  // Nested volume nodes are skipped; the first node after them is the file node.
  const EFI_DEVICE_PATH_PROTOCOL* file = node_after(path, node);
  while (is_node(file, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP)) file = node_after(path, file);
  // The located handle must own every volume node. For volume A, volume B, file, a match on A
  // alone leaves B as the remainder, not the file, and the origin stays unknown.
  if (file == nullptr || fv.remaining != file || !is_node(file, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP))
    return kOriginUnknown;
  const EFI_DEVICE_PATH_PROTOCOL* end = node_after(path, file);
  if (end == nullptr || !device_path::is_end_entire(end)) return kOriginUnknown;
  return is_trusted_volume(fv.handle) ? kOriginFirmwareVolume : kOriginUnknown;
}

// The node must directly follow the PCI device's own path and be the last before the end node. The
// device's attributes then choose between the two possible origins.
UINT32 option_rom_origin(const PathView& path, const EFI_DEVICE_PATH_PROTOCOL* node) {
  Located<EFI_PCI_IO_PROTOCOL> pci;
  if (!locate_on_path(path.start, &pci) || pci.remaining != node) return kOriginUnknown;
  const EFI_DEVICE_PATH_PROTOCOL* end = node_after(path, node);
  if (end == nullptr || !device_path::is_end_entire(end)) return kOriginUnknown;
  EFI_PCI_IO_PROTOCOL* io = pci.interface;
  UINT64 attributes = 0;
  if (io == nullptr || EFI_ERROR(io->Attributes(io, EfiPciIoAttributeOperationGet, 0, &attributes)))
    return kOriginUnknown;
  // The embedded-ROM attribute means the ROM image did not come from the device's ROM BAR, so it
  // counts as firmware rather than as an option ROM.
  return (attributes & EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM) != 0 ? kOriginFirmwareVolume : kOriginOptionRom;
}

// A memory-mapped node occurs in both path shapes. The two checks cannot both succeed: the first
// needs the end node right after this node, the second needs a file node before the end.
UINT32 memory_mapped_origin(const PathView& path, const EFI_DEVICE_PATH_PROTOCOL* node) {
  const UINT32 origin = option_rom_origin(path, node);
  return origin != kOriginUnknown ? origin : firmware_volume_origin(path, node);
}

// A block device without a media record counts as not found.
const EFI_BLOCK_IO_MEDIA* block_media(const EFI_DEVICE_PATH_PROTOCOL* start) {
  Located<EFI_BLOCK_IO_PROTOCOL> block;
  if (locate_on_path(start, &block) && block.interface != nullptr && block.interface->Media != nullptr)
    return block.interface->Media;
  Located<EFI_BLOCK_IO2_PROTOCOL> block2;
  // Media may be null here as well; block_device_origin turns that into unknown.
  if (locate_on_path(start, &block2) && block2.interface != nullptr) return block2.interface->Media;
  return nullptr;
}

// The file path node only selects this rule; the device is located from the start of the path, and
// its media record gives the answer.
UINT32 block_device_origin(const PathView& path, const EFI_DEVICE_PATH_PROTOCOL*) {
  const EFI_BLOCK_IO_MEDIA* media = block_media(path.start);
  if (media == nullptr) return kOriginUnknown;
  return media->RemovableMedia ? kOriginRemovableMedia : kOriginFixedMedia;
}

UINT32 firmware_load_file_origin(const PathView& path, const EFI_DEVICE_PATH_PROTOCOL* node) {
  EFI_GUID vendor;
  if (node != path.start || device_path_node_length(node) != kVendorNodeLength || !node_guid(node, 4, &vendor) ||
      !guid_equal(vendor, kFirmwareLoadFileNodeGuid))
    return kOriginUnknown;
  const EFI_DEVICE_PATH_PROTOCOL* after = node_after(path, node);
  Located<EFI_LOAD_FILE_PROTOCOL> load_file;
  if (after == nullptr || !locate_on_path(path.start, &load_file) || load_file.remaining != after)
    return kOriginUnknown;
  if (is_node(after, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP)) after = node_after(path, after);
  return after != nullptr && device_path::is_end_entire(after) ? kOriginFirmwareVolume : kOriginUnknown;
}

// No protocol is looked up: a MAC address node alone puts network images in the same class as
// removable media.
UINT32 network_origin(const PathView&, const EFI_DEVICE_PATH_PROTOCOL*) { return kOriginRemovableMedia; }

struct OriginRule {
  UINT8 type;
  UINT8 subtype;
  Classifier classify;
};

// Each type and subtype pair appears once, so the order of nodes in the path decides, not the
// order of this table.
constexpr OriginRule kRules[] = {
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, firmware_volume_origin},
    {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, memory_mapped_origin},
    {MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, option_rom_origin},
    {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, block_device_origin},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, firmware_load_file_origin},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, network_origin},
};

const OriginRule* rule_for(const EFI_DEVICE_PATH_PROTOCOL* node) {
  for (const OriginRule& rule : kRules)
    if (is_node(node, rule.type, rule.subtype)) return &rule;
  return nullptr;
}

}  // namespace

UINT32 image_origin(const EFI_DEVICE_PATH_PROTOCOL* file, UINTN limit) {
  if (file == nullptr) return kOriginUnknown;
  const PathView path{file, limit};
  // The first node with a rule decides; a short node ends the walk as unknown.
  device_path::Walker walker(file, limit);
  const EFI_DEVICE_PATH_PROTOCOL* node = nullptr;
  while (walker.next(&node)) {
    // The classifier's answer is final, even when it is unknown; later nodes are not tried. In a
    // PCI root, PCI device, offset range path, the first two have no rule and the third selects
    // option_rom_origin.
    if (const OriginRule* rule = rule_for(node)) return rule->classify(path, node);
  }
  return kOriginUnknown;
}

UINT32 image_origin(const EFI_DEVICE_PATH_PROTOCOL* file) { return image_origin(file, device_path::kNoLimit); }

UINT32 request_origin(const EFI_DEVICE_PATH_PROTOCOL* file) {
  if (file != nullptr && file == state.request.file) return state.request.origin;
  return image_origin(file);
}

}  // namespace security
