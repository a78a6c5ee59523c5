// Builds device paths byte by byte for tests and fakes:
//
//   auto path = sim::DevicePathBuilder().pci_root(0).pci(0x1C, 2).end();
//   const EFI_DEVICE_PATH_PROTOCOL* dp = sim::as_device_path(path);
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/uefi/base.h"
#include "common/uefi/device_path.h"

namespace sim {

class DevicePathBuilder {
 public:
  // A node with the given data; its length field is 4 + data size unless given.
  DevicePathBuilder& node(uint8_t type, uint8_t subtype, const std::vector<uint8_t>& data = {});
  DevicePathBuilder& node_with_length(uint8_t type, uint8_t subtype, uint16_t length,
                                      const std::vector<uint8_t>& data = {});
  DevicePathBuilder& raw(const std::vector<uint8_t>& bytes);

  DevicePathBuilder& acpi(uint32_t hid, uint32_t uid);
  DevicePathBuilder& pci_root(uint32_t uid) { return acpi(0x0A0341D0, uid); }
  DevicePathBuilder& pcie_root(uint32_t uid) { return acpi(0x0A0841D0, uid); }
  DevicePathBuilder& pci(uint8_t device, uint8_t function);
  DevicePathBuilder& memory_mapped(uint32_t memory_type, uint64_t start, uint64_t end);
  DevicePathBuilder& vendor(uint8_t type, const EFI_GUID& guid, const std::vector<uint8_t>& data = {});
  DevicePathBuilder& mac(const std::vector<uint8_t>& address, uint8_t if_type);
  DevicePathBuilder& hard_drive_mbr(uint32_t partition, uint64_t start, uint64_t size, uint32_t signature);
  DevicePathBuilder& hard_drive_gpt(uint32_t partition, uint64_t start, uint64_t size, const EFI_GUID& signature);
  DevicePathBuilder& file(const std::u16string& name);
  DevicePathBuilder& fv(const EFI_GUID& name);
  DevicePathBuilder& fv_file(const EFI_GUID& name);
  DevicePathBuilder& offset(uint64_t start, uint64_t end);

  DevicePathBuilder& end_instance() { return node(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE); }
  // Appends the end-of-entire-path node and returns the bytes.
  std::vector<uint8_t> end();
  // The bytes so far, without an end node.
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

void append_u16(std::vector<uint8_t>& out, uint16_t value);
void append_u32(std::vector<uint8_t>& out, uint32_t value);
void append_u64(std::vector<uint8_t>& out, uint64_t value);
void append_guid(std::vector<uint8_t>& out, const EFI_GUID& guid);

inline const EFI_DEVICE_PATH_PROTOCOL* as_device_path(const std::vector<uint8_t>& bytes) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes.data());
}
inline EFI_DEVICE_PATH_PROTOCOL* as_device_path(std::vector<uint8_t>& bytes) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(bytes.data());
}

}  // namespace sim
