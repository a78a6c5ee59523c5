/*
 * Holds the little-endian append helpers and a device path builder made from them. The typed
 * methods serialize their fields into a temporary vector and call node(), which works out the
 * length and hands over to node_with_length(), where header and data reach bytes_. raw() appends
 * its bytes with no header added. end() writes the closing node into the same bytes_, so it
 * belongs after the other calls.
 */
#include "sim/device_paths.h"

namespace sim {

// Shifting makes the byte order independent of the host: 0x1234 is stored as 34 12.
void append_u16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// The low half goes first, so with append_u16() the whole value is little-endian: 0x0A0341D0
// becomes D0 41 03 0A.
void append_u32(std::vector<uint8_t>& out, uint32_t value) {
  append_u16(out, static_cast<uint16_t>(value));
  append_u16(out, static_cast<uint16_t>(value >> 16));
}

void append_u64(std::vector<uint8_t>& out, uint64_t value) {
  append_u32(out, static_cast<uint32_t>(value));
  append_u32(out, static_cast<uint32_t>(value >> 32));
}

// The first three fields are written as little-endian integers, while Data4 is a byte array and
// keeps its order. The result is 16 bytes.
void append_guid(std::vector<uint8_t>& out, const EFI_GUID& guid) {
  append_u32(out, guid.Data1);
  append_u16(out, guid.Data2);
  append_u16(out, guid.Data3);
  out.insert(out.end(), guid.Data4, guid.Data4 + 8);
}

// The length is stored as given and not compared with data.size(), so a caller can produce a
// header that disagrees with the bytes behind it. node() is the variant that keeps the two in
// step.
DevicePathBuilder& DevicePathBuilder::node_with_length(uint8_t type, uint8_t subtype, uint16_t length,
                                                       const std::vector<uint8_t>& data) {
  bytes_.push_back(type);
  bytes_.push_back(subtype);
  append_u16(bytes_, length);
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return *this;
}

DevicePathBuilder& DevicePathBuilder::node(uint8_t type, uint8_t subtype, const std::vector<uint8_t>& data) {
  // The 4 is the header itself, so a node without data has length 4. Data beyond 65531 bytes would
  // not fit the 16-bit field.
  return node_with_length(type, subtype, static_cast<uint16_t>(4 + data.size()), data);
}

DevicePathBuilder& DevicePathBuilder::raw(const std::vector<uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

DevicePathBuilder& DevicePathBuilder::acpi(uint32_t hid, uint32_t uid) {
  std::vector<uint8_t> data;
  append_u32(data, hid);
  append_u32(data, uid);
  return node(ACPI_DEVICE_PATH, ACPI_DP, data);
}

DevicePathBuilder& DevicePathBuilder::pci(uint8_t device, uint8_t function) {
  // The function is stored ahead of the device, opposite to the parameter order.
  return node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {function, device});
}

DevicePathBuilder& DevicePathBuilder::memory_mapped(uint32_t memory_type, uint64_t start, uint64_t end) {
  std::vector<uint8_t> data;
  append_u32(data, memory_type);
  append_u64(data, start);
  append_u64(data, end);
  return node(HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, data);
}

DevicePathBuilder& DevicePathBuilder::vendor(uint8_t type, const EFI_GUID& guid, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> body;
  append_guid(body, guid);
  body.insert(body.end(), data.begin(), data.end());
  // Only the hardware and messaging types are tested; any other type ends up with the media
  // subtype, though its own value still goes into the header.
  const uint8_t subtype = type == HARDWARE_DEVICE_PATH    ? HW_VENDOR_DP
                          : type == MESSAGING_DEVICE_PATH ? MSG_VENDOR_DP
                                                          : MEDIA_VENDOR_DP;
  return node(type, subtype, body);
}

DevicePathBuilder& DevicePathBuilder::mac(const std::vector<uint8_t>& address, uint8_t if_type) {
  std::vector<uint8_t> data(32, 0);
  // Both bounds matter: a short address leaves the rest of the 32-byte field zero, and a long one
  // stops at the field's end, so if_type is always byte 32 of the data.
  for (size_t i = 0; i < address.size() && i < 32; ++i) data[i] = address[i];
  data.push_back(if_type);
  return node(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, data);
}

// Lays out the 20 bytes (4 + 8 + 8) that the MBR and GPT forms share; the callers add the
// signature field and the two type bytes.
static std::vector<uint8_t> hard_drive_body(uint32_t partition, uint64_t start, uint64_t size) {
  std::vector<uint8_t> data;
  append_u32(data, partition);
  append_u64(data, start);
  append_u64(data, size);
  return data;
}

DevicePathBuilder& DevicePathBuilder::hard_drive_mbr(uint32_t partition, uint64_t start, uint64_t size,
                                                     uint32_t signature) {
  std::vector<uint8_t> data = hard_drive_body(partition, start, size);
  append_u32(data, signature);
  // The signature field is 16 bytes in both forms. The 4-byte MBR value is filled up with 12
  // zeros, so the format byte falls at offset 20 + 16 = 36, as it does after a GUID.
  data.resize(data.size() + 12, 0);
  data.push_back(1);  // MBR partition format
  data.push_back(1);  // 32-bit MBR signature
  return node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, data);
}

DevicePathBuilder& DevicePathBuilder::hard_drive_gpt(uint32_t partition, uint64_t start, uint64_t size,
                                                     const EFI_GUID& signature) {
  std::vector<uint8_t> data = hard_drive_body(partition, start, size);
  append_guid(data, signature);
  data.push_back(2);  // GPT partition format
  data.push_back(2);  // GUID signature
  return node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, data);
}

DevicePathBuilder& DevicePathBuilder::file(const std::u16string& name) {
  std::vector<uint8_t> data;
  for (char16_t c : name) append_u16(data, c);
  // The terminating zero is written even for an empty name and counts towards the node length.
  append_u16(data, 0);
  return node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, data);
}

DevicePathBuilder& DevicePathBuilder::fv(const EFI_GUID& name) {
  std::vector<uint8_t> data;
  append_guid(data, name);
  return node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, data);
}

DevicePathBuilder& DevicePathBuilder::fv_file(const EFI_GUID& name) {
  std::vector<uint8_t> data;
  append_guid(data, name);
  return node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, data);
}

DevicePathBuilder& DevicePathBuilder::offset(uint64_t start, uint64_t end) {
  // The range starts after four zero bytes, giving 4 + 8 + 8 = 20 data bytes and a node length of
  // 24.
  std::vector<uint8_t> data(4, 0);
  append_u64(data, start);
  append_u64(data, end);
  return node(MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, data);
}

std::vector<uint8_t> DevicePathBuilder::end() {
  // The end node stays in bytes_, so call this once and last: a second call would return a path
  // with two end nodes, and nodes added later would follow the first one.
  node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE);
  return bytes_;
}

}  // namespace sim
