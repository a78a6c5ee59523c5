/*
 * Renders a binary device path as UEFI text, such as PciRoot(0x0)/Pci(0x1,0x2). to_text validates
 * and measures the path, then runs put_path twice over the same bytes, first to count characters
 * and then to fill a buffer of that size. put_path splits the path into nodes, and put_node finds
 * the formatter for each type and subtype in kForms, falling back to a generic hex form when there
 * is none or it refuses the node. A formatter's output may depend only on the node and the
 * options, because both passes must produce the same length.
 */
#include "common/device_path_text.h"

#include "common/bytes.h"
#include "common/platform.h"
#include "common/ucs2.h"

namespace device_path {
namespace {

// display_only affects only the ATA form; allow_shortcuts affects only the vendor and ACPI forms.
struct Options {
  bool display_only;
  bool allow_shortcuts;
};

// One node's bytes; every read is bounded by the node's own length, and a field
// beyond it reads as 0. The node's own readers rather than a byte view: every
// formatter checks the length first, and these fold into plain loads then.
struct Node {
  // Points into the caller's path, so a Node must not outlive it. Walker yields nodes of at least
  // 4 bytes, which is why type() and subtype() read without a check.
  const UINT8* bytes;
  UINTN length;

  UINT8 type() const { return bytes[0]; }
  UINT8 subtype() const { return bytes[1]; }
  UINT8 u8_or_zero(UINTN offset) const {
    UINT8 v = 0;
    return bytes::read_u8(bytes, length, offset, &v) ? v : 0;
  }
  UINT16 u16_or_zero(UINTN offset) const {
    UINT16 v = 0;
    return bytes::read_u16(bytes, length, offset, &v) ? v : 0;
  }
  UINT32 u32_or_zero(UINTN offset) const {
    UINT32 v = 0;
    return bytes::read_u32(bytes, length, offset, &v) ? v : 0;
  }
  UINT64 u64_or_zero(UINTN offset) const {
    UINT64 v = 0;
    return bytes::read_u64(bytes, length, offset, &v) ? v : 0;
  }
  EFI_GUID guid_or_zero(UINTN offset) const {
    EFI_GUID v = {};
    return bytes::read_guid(bytes, length, offset, &v) ? v : EFI_GUID{};
  }
};

// Field offsets in the formatters count from the start of the node, so the first payload byte is
// at 4, not 0.
constexpr UINTN kHeader = sizeof(EFI_DEVICE_PATH_PROTOCOL);
constexpr UINT32 kPnpEisaPrefix = 0x41D0;  // "PNP" in the compressed EISA form

constexpr EFI_GUID kPcAnsiGuid = {0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kVt100Guid = {0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kVt100PlusGuid = {0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43}};
constexpr EFI_GUID kVtUtf8Guid = {0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}};

void put_hex_bytes(ucs2::Writer& out, const UINT8* data, UINTN count) {
  for (UINTN i = 0; i < count; ++i) out.put_hex(data[i], 2);
}

// Type and subtype are decimal and the payload is raw hex: type 3, subtype 20 with payload bytes
// 01 02 gives Path(3,20,0102). A bare header prints no second comma.
void put_generic(ucs2::Writer& out, const Node& n) {
  out.format(u"Path(%u,%u", n.type(), n.subtype());
  if (n.length > kHeader) {
    out.put(u',');
    put_hex_bytes(out, n.bytes + kHeader, n.length - kHeader);
  }
  out.put(u')');
}

// Each returns false, before writing anything, when the node does not have the
// shape its form needs; the caller then prints the generic form.

[[nodiscard]] bool put_pci(ucs2::Writer& out, const Node& n, const Options&) {
  if (n.length != 6) return false;
  // The node stores the function at offset 4 and the device at 5, while the text puts the device
  // first; hence the swapped reads.
  out.format(u"Pci(0x%x,0x%x)", n.u8_or_zero(5), n.u8_or_zero(4));
  return true;
}

[[nodiscard]] bool put_pccard(ucs2::Writer& out, const Node& n, const Options&) {
  if (n.length != 5) return false;
  out.format(u"PcCard(0x%x)", n.u8_or_zero(4));
  return true;
}

[[nodiscard]] bool put_memory_mapped(ucs2::Writer& out, const Node& n, const Options&) {
  if (n.length != 24) return false;
  out.format(u"MemoryMapped(0x%x,0x%lx,0x%lx)", n.u32_or_zero(4), n.u64_or_zero(8), n.u64_or_zero(16));
  return true;
}

[[nodiscard]] bool put_controller(ucs2::Writer& out, const Node& n, const Options&) {
  if (n.length != 8) return false;
  out.format(u"Ctrl(0x%x)", n.u32_or_zero(4));
  return true;
}

[[nodiscard]] bool put_bmc(ucs2::Writer& out, const Node& n, const Options&) {
  if (n.length != 13) return false;
  // The 64-bit address starts at odd offset 5. The reader assembles it from bytes, so no alignment
  // is needed.
  out.format(u"BMC(0x%x,0x%lx)", n.u8_or_zero(4), n.u64_or_zero(5));
  return true;
}

[[nodiscard]] bool put_vendor(ucs2::Writer& out, const Node& n, const Options& options) {
  // Also protects the subtraction below, which is unsigned and would wrap for a node shorter than
  // 20 bytes.
  if (n.length < kHeader + sizeof(EFI_GUID)) return false;
  const EFI_GUID guid = n.guid_or_zero(4);
  const UINTN data = n.length - kHeader - sizeof(EFI_GUID);
  // The terminal names have no place for vendor data, so a node that carries any keeps the full
  // GUID form and loses nothing.
  if (n.type() == MESSAGING_DEVICE_PATH && options.allow_shortcuts && data == 0) {
    const char* terminal = guid_equal(guid, kPcAnsiGuid)       ? "VenPcAnsi()"
                           : guid_equal(guid, kVt100Guid)      ? "VenVt100()"
                           : guid_equal(guid, kVt100PlusGuid)  ? "VenVt100Plus()"
                           : guid_equal(guid, kVtUtf8Guid)     ? "VenUtf8()"
                                                               : nullptr;
    if (terminal != nullptr) {
      out.put_ascii(terminal);
      return true;
    }
  }
  // kForms registers this formatter for hardware, messaging and media nodes only, so the last
  // branch means media.
  const CHAR16* kind = n.type() == HARDWARE_DEVICE_PATH ? u"Hw" : n.type() == MESSAGING_DEVICE_PATH ? u"Msg" : u"Media";
  out.format(u"Ven%s(%g", kind, &guid);
  if (data != 0) {
    out.put(u',');
    put_hex_bytes(out, n.bytes + kHeader + sizeof(EFI_GUID), data);
  }
  out.put(u')');
  return true;
}

[[nodiscard]] bool put_acpi(ucs2::Writer& out, const Node& n, const Options& options) {
  if (n.length != 12) return false;
  const UINT32 hid = n.u32_or_zero(4);
  const UINT32 uid = n.u32_or_zero(8);
  // The low half of the HID is the compressed vendor and the high half the product. Any other
  // vendor prints the whole HID as one number.
  if ((hid & 0xFFFF) != kPnpEisaPrefix) {
    out.format(u"Acpi(0x%08x,0x%x)", hid, uid);
    return true;
  }
  // For example, HID 0x030141D0 with UID 0 has product 0x0301 and prints Keyboard(0x0), or
  // Acpi(PNP0301,0x0) when shortcuts are off.
  const UINT32 product = hid >> 16;
  const CHAR16* shortcut = nullptr;
  if (options.allow_shortcuts) {
    switch (product) {
      case 0x0A03: shortcut = u"PciRoot"; break;
      case 0x0A08: shortcut = u"PcieRoot"; break;
      case 0x0604: shortcut = u"Floppy"; break;
      case 0x0301: shortcut = u"Keyboard"; break;
      case 0x0501: shortcut = u"Serial"; break;
      case 0x0401: shortcut = u"ParallelPort"; break;
      default: break;
    }
  }
  if (shortcut != nullptr) {
    out.format(u"%s(0x%x)", shortcut, uid);
  } else {
    out.format(u"Acpi(PNP%04x,0x%x)", product, uid);
  }
  return true;
}

[[nodiscard]] bool put_acpi_adr(ucs2::Writer& out, const Node& n, const Options&) {
  // Needs at least one 32-bit address and no partial one: a 12-byte node prints two values, a
  // 10-byte node falls back to the generic form.
  if (n.length < 8 || (n.length - kHeader) % 4 != 0) return false;
  out.put_ascii("AcpiAdr(");
  for (UINTN offset = kHeader; offset < n.length; offset += 4) {
    if (offset != kHeader) out.put(u',');
    out.format(u"0x%x", n.u32_or_zero(offset));
  }
  out.put(u')');
  return true;
}

[[nodiscard]] bool put_ata(ucs2::Writer& out, const Node& n, const Options& options) {
  if (n.length != 8) return false;
  const UINT8 channel = n.u8_or_zero(4);
  const UINT8 drive = n.u8_or_zero(5);
  const UINT16 lun = n.u16_or_zero(6);
  // The display form drops channel and drive. Channel 0, drive 1, LUN 0 prints Ata(0x0) here and
  // Ata(Primary,Slave,0x0) in the full form.
  if (options.display_only) {
    out.format(u"Ata(0x%x)", lun);
    return true;
  }
  out.put_ascii("Ata(");
  if (channel <= 1) {
    out.put_ascii(channel == 0 ? "Primary" : "Secondary");
  } else {
    out.format(u"0x%x", channel);
  }
  out.put(u',');
  if (drive <= 1) {
    out.put_ascii(drive == 0 ? "Master" : "Slave");
  } else {
    out.format(u"0x%x", drive);
  }
  out.format(u",0x%x)", lun);
  return true;
}

[[nodiscard]] bool put_scsi(ucs2::Writer& out, const Node& n, const Options&) {
  if (n.length != 8) return false;
  out.format(u"Scsi(0x%x,0x%x)", n.u16_or_zero(4), n.u16_or_zero(6));
  return true;
}

[[nodiscard]] bool put_usb(ucs2::Writer& out, const Node& n, const Options&) {
  if (n.length != 6) return false;
  out.format(u"USB(0x%x,0x%x)", n.u8_or_zero(4), n.u8_or_zero(5));
  return true;
}

[[nodiscard]] bool put_sata(ucs2::Writer& out, const Node& n, const Options&) {
  if (n.length != 10) return false;
  out.format(u"Sata(0x%x,0x%x,0x%x)", n.u16_or_zero(4), n.u16_or_zero(6), n.u16_or_zero(8));
  return true;
}

[[nodiscard]] bool put_mac(ucs2::Writer& out, const Node& n, const Options&) {
  // 4 header bytes, a 32-byte address field and the interface type at 36. The exact length also
  // bounds the direct read of up to 32 address bytes below.
  if (n.length != 37) return false;
  const UINT8 if_type = n.u8_or_zero(36);
  // Ethernet (IfType 1) and the unspecified type 0 carry a 6-byte address.
  const UINTN address_size = if_type <= 1 ? 6 : 32;
  out.put_ascii("MAC(");
  put_hex_bytes(out, n.bytes + kHeader, address_size);
  out.format(u",0x%x)", if_type);
  return true;
}

[[nodiscard]] bool put_hard_drive(ucs2::Writer& out, const Node& n, const Options&) {
  if (n.length != 42) return false;
  const UINT32 partition = n.u32_or_zero(4);
  // The type at the end of the node decides how the 16 signature bytes at offset 24 are read, so
  // it is fetched first.
  const UINT8 signature_type = n.u8_or_zero(41);
  constexpr UINTN kSignature = 24;
  // An MBR signature uses just the first 4 of the 16 bytes; the other 12 are not printed.
  if (signature_type == 1) {
    out.format(u"HD(%u,MBR,0x%08x,", partition, n.u32_or_zero(kSignature));
  } else if (signature_type == 2) {
    const EFI_GUID signature = n.guid_or_zero(kSignature);
    out.format(u"HD(%u,GPT,%g,", partition, &signature);
  } else {
    // An unknown signature type is shown as a number with all 16 bytes in hex, so nothing is
    // hidden.
    out.format(u"HD(%u,%u,", partition, signature_type);
    put_hex_bytes(out, n.bytes + kSignature, 16);
    out.put(u',');
  }
  // Start and size follow the signature in the text although they precede it in the node.
  out.format(u"0x%lx,0x%lx)", n.u64_or_zero(8), n.u64_or_zero(16));
  return true;
}

[[nodiscard]] bool put_cdrom(ucs2::Writer& out, const Node& n, const Options&) {
  if (n.length != 24) return false;
  out.format(u"CDROM(0x%x,0x%lx,0x%lx)", n.u32_or_zero(4), n.u64_or_zero(8), n.u64_or_zero(16));
  return true;
}

// The path name itself, up to its first NUL (validity guarantees one at the end).
[[nodiscard]] bool put_file_path(ucs2::Writer& out, const Node& n, const Options&) {
  for (UINTN offset = kHeader; offset + 2 <= n.length; offset += 2) {
    const UINT16 c = n.u16_or_zero(offset);
    if (c == 0) break;
    out.put(c);
  }
  // Never refuses: a name that is only a NUL prints as nothing, not as the generic form.
  return true;
}

[[nodiscard]] bool put_guid_node(ucs2::Writer& out, const Node& n, const CHAR16* name) {
  // The exact length matters because this form has no place for trailing data; a longer node goes
  // to the generic form, which shows it.
  if (n.length != kHeader + sizeof(EFI_GUID)) return false;
  const EFI_GUID guid = n.guid_or_zero(4);
  out.format(u"%s(%g)", name, &guid);
  return true;
}

[[nodiscard]] bool put_media_protocol(ucs2::Writer& out, const Node& n, const Options&) { return put_guid_node(out, n, u"Media"); }
[[nodiscard]] bool put_fv_file(ucs2::Writer& out, const Node& n, const Options&) { return put_guid_node(out, n, u"FvFile"); }
[[nodiscard]] bool put_fv(ucs2::Writer& out, const Node& n, const Options&) { return put_guid_node(out, n, u"Fv"); }

[[nodiscard]] bool put_offset(ucs2::Writer& out, const Node& n, const Options&) {
  if (n.length != 24) return false;
  // Bytes 4 to 7 lie between the header and the first offset and are left out of the text.
  out.format(u"Offset(0x%lx,0x%lx)", n.u64_or_zero(8), n.u64_or_zero(16));
  return true;
}

using Formatter = bool (*)(ucs2::Writer&, const Node&, const Options&);

struct NodeForm {
  UINT8 type;
  UINT8 subtype;
  Formatter format;
};

// Each type and subtype pair appears once, and put_node stops at the first match. Valid nodes
// without an entry still print in the generic form, so a new entry changes the text of such nodes.
constexpr NodeForm kForms[] = {
    {HARDWARE_DEVICE_PATH, HW_PCI_DP, put_pci},
    {HARDWARE_DEVICE_PATH, HW_PCCARD_DP, put_pccard},
    {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, put_memory_mapped},
    {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, put_vendor},
    {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, put_controller},
    {HARDWARE_DEVICE_PATH, HW_BMC_DP, put_bmc},
    {ACPI_DEVICE_PATH, ACPI_DP, put_acpi},
    {ACPI_DEVICE_PATH, ACPI_ADR_DP, put_acpi_adr},
    {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, put_ata},
    {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, put_scsi},
    {MESSAGING_DEVICE_PATH, MSG_USB_DP, put_usb},
    {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, put_vendor},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, put_mac},
    {MESSAGING_DEVICE_PATH, MSG_SATA_DP, put_sata},
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, put_hard_drive},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, put_cdrom},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, put_vendor},
    {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, put_file_path},
    {MEDIA_DEVICE_PATH, MEDIA_PROTOCOL_DP, put_media_protocol},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, put_fv_file},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, put_fv},
    {MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, put_offset},
};

void put_node(ucs2::Writer& out, const Node& n, const Options& options) {
  for (const NodeForm& form : kForms) {
    if (form.type != n.type() || form.subtype != n.subtype()) continue;
    if (form.format(out, n, options)) return;
    // No other entry can match the pair, so a refusal goes straight to the generic form. This
    // works only because formatters refuse before writing; otherwise partial text would precede
    // it.
    break;
  }
  put_generic(out, n);
}

// The whole path: nodes joined by "/", instances by ",".
void put_path(ucs2::Writer& out, const EFI_DEVICE_PATH_PROTOCOL* path, UINTN size, const Options& options) {
  Walker walker(path, size);
  const EFI_DEVICE_PATH_PROTOCOL* node = nullptr;
  // Suppresses the slash before the first node of each instance: nodes A and B, an instance end,
  // then C give A/B,C.
  bool instance_start = true;
  while (walker.next(&node)) {
    // Must precede the is_end test, which accepts both end subtypes and would add a trailing comma
    // for the final node.
    if (is_end_entire(node)) break;
    if (is_end(node)) {
      out.put(u',');
      instance_start = true;
      continue;
    }
    if (!instance_start) out.put(u'/');
    instance_start = false;
    put_node(out, Node{reinterpret_cast<const UINT8*>(node), device_path_node_length(node)}, options);
  }
}

}  // namespace

// Returns a NUL-terminated pool string that the caller must free, or null when the path is null or
// invalid or the allocation fails.
CHAR16* to_text(const EFI_DEVICE_PATH_PROTOCOL* path, bool display_only, bool allow_shortcuts, UINTN limit) {
  // The measured size, not the caller's limit, bounds both passes, so they walk exactly the
  // validated nodes.
  const UINTN bytes = size(path, limit);
  if (bytes == 0) return nullptr;
  const Options options{display_only, allow_shortcuts};

  // First pass counts, second pass writes into a string of exactly that size.
  ucs2::Writer count(nullptr, 0);
  put_path(count, path, bytes, options);
  // The extra unit holds the NUL written by terminate(). Sizes are in CHAR16 units here and become
  // bytes only in the allocation.
  const UINTN characters = count.produced() + 1;
  auto* text = static_cast<CHAR16*>(platform::allocate_pool(characters * sizeof(CHAR16)));
  if (text == nullptr) return nullptr;
  ucs2::Writer out(text, characters);
  put_path(out, path, bytes, options);
  out.terminate();
  return text;
}

}  // namespace device_path
