#include "sim/device_path_builder.h"

#include <cstring>

#include "sim/bytes.h"

namespace sim {
namespace {

std::vector<uint8_t> guid_bytes(const EFI_GUID& guid) {
  std::vector<uint8_t> out;
  append_guid(out, guid);
  return out;
}

}  // namespace

// The length field counts the header too: the 2-byte body from pci() gives 6. It is 16 bits wide,
// so a body must not exceed 65531 bytes if the header is to match it.
PathBuilder& PathBuilder::node(uint8_t type, uint8_t subtype, const std::vector<uint8_t>& body) {
  const size_t length = body.size() + 4;
  bytes_.push_back(type);
  bytes_.push_back(subtype);
  append_u16(bytes_, static_cast<uint16_t>(length));
  bytes_.insert(bytes_.end(), body.begin(), body.end());
  return *this;
}

PathBuilder& PathBuilder::raw(const std::vector<uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

PathBuilder& PathBuilder::append(const std::vector<uint8_t>& path) {
  // The last 4 bytes are cut without a look at what they hold, so the argument must finish with an
  // end node; output of nodes() would lose real data. The size test keeps end() - 4 inside the
  // vector, and a shorter path adds nothing.
  if (path.size() >= 4) bytes_.insert(bytes_.end(), path.begin(), path.end() - 4);
  return *this;
}

PathBuilder& PathBuilder::acpi(uint32_t hid, uint32_t uid) {
  std::vector<uint8_t> body;
  append_u32(body, hid);
  append_u32(body, uid);
  return node(ACPI_DEVICE_PATH, ACPI_DP, body);
}

PathBuilder& PathBuilder::pci_root(uint32_t uid) { return acpi(0x0A0341D0, uid); }   // EISA PNP0A03
PathBuilder& PathBuilder::pcie_root(uint32_t uid) { return acpi(0x0A0841D0, uid); }  // EISA PNP0A08

PathBuilder& PathBuilder::pci(uint8_t device, uint8_t function) {
  // The function byte comes before the device byte, the reverse of the parameters: pci(2, 0)
  // stores 00 02.
  return node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {function, device});
}

PathBuilder& PathBuilder::memory_mapped(uint32_t memory_type, uint64_t start, uint64_t end) {
  std::vector<uint8_t> body;
  append_u32(body, memory_type);
  append_u64(body, start);
  append_u64(body, end);
  return node(HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, body);
}

PathBuilder& PathBuilder::mac(const std::vector<uint8_t>& address, uint8_t if_type) {
  // The address field is always 32 bytes, so if_type lands at body offset 32 whatever the address
  // length. A 6-byte address is followed by 26 zeros, and anything past 32 bytes is cut off.
  std::vector<uint8_t> body(32, 0);
  std::memcpy(body.data(), address.data(), address.size() < 32 ? address.size() : 32);
  body.push_back(if_type);
  return node(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, body);
}

PathBuilder& PathBuilder::usb(uint8_t port, uint8_t interface) {
  return node(MESSAGING_DEVICE_PATH, MSG_USB_DP, {port, interface});
}

PathBuilder& PathBuilder::sata(uint16_t port, uint16_t multiplier, uint16_t lun) {
  std::vector<uint8_t> body;
  append_u16(body, port);
  append_u16(body, multiplier);
  append_u16(body, lun);
  return node(MESSAGING_DEVICE_PATH, 0x12, body);
}

PathBuilder& PathBuilder::hard_drive(uint32_t partition, uint64_t start, uint64_t size, const EFI_GUID& signature) {
  std::vector<uint8_t> body;
  append_u32(body, partition);
  append_u64(body, start);
  append_u64(body, size);
  append_guid(body, signature);
  // The fields so far take 4 + 8 + 8 + 16 = 36 bytes, so these two bytes sit at body offsets 36
  // and 37.
  body.push_back(0x02);  // GPT
  body.push_back(0x02);  // GUID signature
  return node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, body);
}

PathBuilder& PathBuilder::hard_drive_mbr(uint32_t partition, uint64_t start, uint64_t size, uint32_t signature) {
  std::vector<uint8_t> body;
  append_u32(body, partition);
  append_u64(body, start);
  append_u64(body, size);
  append_u32(body, signature);
  // Pads the 4-byte signature to the 16 bytes a GUID takes, which keeps the two type bytes at the
  // same offsets as in hard_drive().
  body.resize(body.size() + 12, 0);
  body.push_back(0x01);  // MBR
  body.push_back(0x01);  // 32-bit signature
  return node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, body);
}

PathBuilder& PathBuilder::vendor(uint8_t type, const EFI_GUID& guid, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> body = guid_bytes(guid);
  body.insert(body.end(), data.begin(), data.end());
  // The vendor subtype of each node type.
  const uint8_t subtype = type == HARDWARE_DEVICE_PATH    ? HW_VENDOR_DP
                          : type == MESSAGING_DEVICE_PATH ? MSG_VENDOR_DP
                                                          : MEDIA_VENDOR_DP;
  return node(type, subtype, body);
}

PathBuilder& PathBuilder::vendor_media(const EFI_GUID& guid, const std::vector<uint8_t>& data) {
  return vendor(MEDIA_DEVICE_PATH, guid, data);
}

PathBuilder& PathBuilder::file(std::u16string_view name) {
  std::vector<uint8_t> body;
  for (char16_t c : name) append_u16(body, c);
  // The terminator is part of the node and its length: "ab" gives a 6-byte body and length 10, and
  // an empty name still gives length 6.
  append_u16(body, 0);
  return node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, body);
}

PathBuilder& PathBuilder::fv(const EFI_GUID& volume) {
  return node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, guid_bytes(volume));
}

PathBuilder& PathBuilder::fv_file(const EFI_GUID& file) {
  return node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, guid_bytes(file));
}

PathBuilder& PathBuilder::offset_range(uint64_t start, uint64_t end) {
  std::vector<uint8_t> body;
  // Four zero bytes precede the range, which puts start at body offset 4 and end at offset 12.
  append_u32(body, 0);
  append_u64(body, start);
  append_u64(body, end);
  return node(MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, body);
}

PathBuilder& PathBuilder::end_instance() { return node(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, {}); }

std::vector<uint8_t> PathBuilder::end() const {
  // Working on a copy keeps the end node out of bytes_, so end() can be called again after more
  // nodes are added. The trailing 4, 0 is the node's length, low byte first.
  std::vector<uint8_t> out = bytes_;
  out.insert(out.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return out;
}

}  // namespace sim
