// Builds device path bytes node by node for tests and tools.
//
//   std::vector<uint8_t> path = sim::PathBuilder().pci_root().pci(2, 0).offset_range(0, 0xFFFF).end();
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/uefi/device_path.h"

namespace sim {

class PathBuilder {
 public:
  // Any node: the header is added, the length computed.
  PathBuilder& node(uint8_t type, uint8_t subtype, const std::vector<uint8_t>& body = {});
  // A node exactly as given, header included (for malformed paths).
  PathBuilder& raw(const std::vector<uint8_t>& bytes);
  PathBuilder& append(const std::vector<uint8_t>& path_with_end);  // another path, its end node dropped

  PathBuilder& acpi(uint32_t hid, uint32_t uid);  // HID in the compressed EISA form
  PathBuilder& pci_root(uint32_t uid = 0);
  PathBuilder& pcie_root(uint32_t uid = 0);
  PathBuilder& pci(uint8_t device, uint8_t function);
  PathBuilder& memory_mapped(uint32_t memory_type, uint64_t start, uint64_t end);
  PathBuilder& mac(const std::vector<uint8_t>& address, uint8_t if_type = 1);
  PathBuilder& usb(uint8_t port, uint8_t interface);
  PathBuilder& sata(uint16_t port, uint16_t multiplier, uint16_t lun);
  PathBuilder& hard_drive(uint32_t partition, uint64_t start, uint64_t size, const EFI_GUID& signature);
  PathBuilder& hard_drive_mbr(uint32_t partition, uint64_t start, uint64_t size, uint32_t signature);
  // VenHw, VenMsg or VenMedia by node type (1, 3 or 4).
  PathBuilder& vendor(uint8_t type, const EFI_GUID& guid, const std::vector<uint8_t>& data = {});
  PathBuilder& vendor_media(const EFI_GUID& guid, const std::vector<uint8_t>& data = {});
  PathBuilder& file(std::u16string_view name);
  PathBuilder& fv(const EFI_GUID& volume);
  PathBuilder& fv_file(const EFI_GUID& file);
  PathBuilder& offset_range(uint64_t start, uint64_t end);
  PathBuilder& end_instance();

  std::vector<uint8_t> end() const;  // the nodes and the end-of-entire-path node
  const std::vector<uint8_t>& nodes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

inline const EFI_DEVICE_PATH_PROTOCOL* as_path(const std::vector<uint8_t>& bytes) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes.data());
}
inline EFI_DEVICE_PATH_PROTOCOL* as_path(std::vector<uint8_t>& bytes) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(bytes.data());
}

}  // namespace sim
