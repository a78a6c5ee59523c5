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
  // A little-endian field of `width` bytes (1 to 8); bytes beyond the node read as 0.
  UINT64 field_or_zero(UINTN offset, UINTN width) const {
    UINT64 v = 0;
    for (UINTN i = width; i-- > 0;) v = v << 8 | u8_or_zero(offset + i);
    return v;
  }
  UINT16 u16_or_zero(UINTN offset) const { return static_cast<UINT16>(field_or_zero(offset, 2)); }
  UINT32 u32_or_zero(UINTN offset) const { return static_cast<UINT32>(field_or_zero(offset, 4)); }
  UINT64 u64_or_zero(UINTN offset) const { return field_or_zero(offset, 8); }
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

// A number as the text form writes most of them: 0x and upper-case hex digits.
void put_number(ucs2::Writer& out, UINT64 value) {
  out.put_ascii("0x");
  out.put_hex(value);
}

void put_generic(ucs2::Writer& out, const Node& n) {
  out.put_ascii("Path(");
  out.put_decimal(n.type());
  out.put(u',');
  out.put_decimal(n.subtype());
  if (n.length > kHeader) {
    out.put(u',');
    put_hex_bytes(out, n.bytes + kHeader, n.length - kHeader);
  }
  out.put(u')');
}

// Each returns false, before writing anything, when the node does not have the
// shape its form needs; the caller then prints the generic form.

[[nodiscard]] bool put_vendor(ucs2::Writer& out, const Node& n, const Options& options) {
  if (n.length < kHeader + sizeof(EFI_GUID)) return false;
  const EFI_GUID guid = n.guid_or_zero(4);
  const UINTN data = n.length - kHeader - sizeof(EFI_GUID);
  if (n.type() == MESSAGING_DEVICE_PATH && options.allow_shortcuts && data == 0) {
    const char* terminal = guid_equal(guid, kPcAnsiGuid)      ? "VenPcAnsi()"
                           : guid_equal(guid, kVt100Guid)     ? "VenVt100()"
                           : guid_equal(guid, kVt100PlusGuid) ? "VenVt100Plus()"
                           : guid_equal(guid, kVtUtf8Guid)    ? "VenUtf8()"
                                                              : nullptr;
    if (terminal != nullptr) {
      out.put_ascii(terminal);
      return true;
    }
  }
  out.put_ascii(n.type() == HARDWARE_DEVICE_PATH    ? "VenHw("
                : n.type() == MESSAGING_DEVICE_PATH ? "VenMsg("
                                                    : "VenMedia(");
  out.put_guid(guid);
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
  if ((hid & 0xFFFF) != kPnpEisaPrefix) {
    out.put_ascii("Acpi(0x");
    out.put_hex(hid, 8);
  } else {
    const UINT32 product = hid >> 16;
    const char* shortcut = nullptr;
    if (options.allow_shortcuts) {
      switch (product) {
        case 0x0A03: shortcut = "PciRoot("; break;
        case 0x0A08: shortcut = "PcieRoot("; break;
        case 0x0604: shortcut = "Floppy("; break;
        case 0x0301: shortcut = "Keyboard("; break;
        case 0x0501: shortcut = "Serial("; break;
        case 0x0401: shortcut = "ParallelPort("; break;
        default: break;
      }
    }
    if (shortcut != nullptr) {
      out.put_ascii(shortcut);
      put_number(out, uid);
      out.put(u')');
      return true;
    }
    out.put_ascii("Acpi(PNP");
    out.put_hex(product, 4);
  }
  out.put(u',');
  put_number(out, uid);
  out.put(u')');
  return true;
}

[[nodiscard]] bool put_acpi_adr(ucs2::Writer& out, const Node& n, const Options&) {
  if (n.length < 8 || (n.length - kHeader) % 4 != 0) return false;
  out.put_ascii("AcpiAdr(");
  for (UINTN offset = kHeader; offset < n.length; offset += 4) {
    if (offset != kHeader) out.put(u',');
    put_number(out, n.u32_or_zero(offset));
  }
  out.put(u')');
  return true;
}

[[nodiscard]] bool put_ata(ucs2::Writer& out, const Node& n, const Options& options) {
  if (n.length != 8) return false;
  const UINT8 channel = n.u8_or_zero(4);
  const UINT8 drive = n.u8_or_zero(5);
  const UINT16 lun = n.u16_or_zero(6);
  out.put_ascii("Ata(");
  if (!options.display_only) {
    if (channel <= 1) {
      out.put_ascii(channel == 0 ? "Primary" : "Secondary");
    } else {
      put_number(out, channel);
    }
    out.put(u',');
    if (drive <= 1) {
      out.put_ascii(drive == 0 ? "Master" : "Slave");
    } else {
      put_number(out, drive);
    }
    out.put(u',');
  }
  put_number(out, lun);
  out.put(u')');
  return true;
}

[[nodiscard]] bool put_mac(ucs2::Writer& out, const Node& n, const Options&) {
  if (n.length != 37) return false;
  const UINT8 if_type = n.u8_or_zero(36);
  // Ethernet (IfType 1) and the unspecified type 0 carry a 6-byte address.
  const UINTN address_size = if_type <= 1 ? 6 : 32;
  out.put_ascii("MAC(");
  put_hex_bytes(out, n.bytes + kHeader, address_size);
  out.put(u',');
  put_number(out, if_type);
  out.put(u')');
  return true;
}

[[nodiscard]] bool put_hard_drive(ucs2::Writer& out, const Node& n, const Options&) {
  if (n.length != 42) return false;
  const UINT32 partition = n.u32_or_zero(4);
  const UINT8 signature_type = n.u8_or_zero(41);
  constexpr UINTN kSignature = 24;
  out.put_ascii("HD(");
  out.put_decimal(partition);
  if (signature_type == 1) {
    out.put_ascii(",MBR,0x");
    out.put_hex(n.u32_or_zero(kSignature), 8);
  } else if (signature_type == 2) {
    out.put_ascii(",GPT,");
    out.put_guid(n.guid_or_zero(kSignature));
  } else {
    out.put(u',');
    out.put_decimal(signature_type);
    out.put(u',');
    put_hex_bytes(out, n.bytes + kSignature, 16);
  }
  out.put(u',');
  put_number(out, n.u64_or_zero(8));
  out.put(u',');
  put_number(out, n.u64_or_zero(16));
  out.put(u')');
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

[[nodiscard]] bool put_guid_node(ucs2::Writer& out, const Node& n, const char* name) {
  if (n.length != kHeader + sizeof(EFI_GUID)) return false;
  out.put_ascii(name);
  out.put_guid(n.guid_or_zero(4));
  out.put(u')');
  return true;
}

[[nodiscard]] bool put_media_protocol(ucs2::Writer& out, const Node& n, const Options&) {
  return put_guid_node(out, n, "Media(");
}
[[nodiscard]] bool put_fv_file(ucs2::Writer& out, const Node& n, const Options&) {
  return put_guid_node(out, n, "FvFile(");
}
[[nodiscard]] bool put_fv(ucs2::Writer& out, const Node& n, const Options&) { return put_guid_node(out, n, "Fv("); }

// Nodes whose text form is a name and a fixed list of little-endian fields, each
// written as a number: "Pci(0x1C,0x2)". A node of any other length than its
// form's prints in the generic form.
struct Field {
  UINT8 offset;
  UINT8 width;  // bytes; 0 ends the list
};

struct FixedForm {
  UINT8 type;
  UINT8 subtype;
  UINT8 length;
  char name[14];  // with the opening parenthesis
  Field fields[3];
};

constexpr FixedForm kFixedForms[] = {
    {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, "Pci(", {{5, 1}, {4, 1}}},
    {HARDWARE_DEVICE_PATH, HW_PCCARD_DP, 5, "PcCard(", {{4, 1}}},
    {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, 24, "MemoryMapped(", {{4, 4}, {8, 8}, {16, 8}}},
    {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, 8, "Ctrl(", {{4, 4}}},
    {HARDWARE_DEVICE_PATH, HW_BMC_DP, 13, "BMC(", {{4, 1}, {5, 8}}},
    {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, 8, "Scsi(", {{4, 2}, {6, 2}}},
    {MESSAGING_DEVICE_PATH, MSG_USB_DP, 6, "USB(", {{4, 1}, {5, 1}}},
    {MESSAGING_DEVICE_PATH, MSG_SATA_DP, 10, "Sata(", {{4, 2}, {6, 2}, {8, 2}}},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, 24, "CDROM(", {{4, 4}, {8, 8}, {16, 8}}},
    {MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, 24, "Offset(", {{8, 8}, {16, 8}}},
};

void put_fixed(ucs2::Writer& out, const Node& n, const FixedForm& form) {
  out.put_ascii(form.name);
  for (const Field& f : form.fields) {
    if (f.width == 0) break;
    if (&f != form.fields) out.put(u',');
    put_number(out, n.field_or_zero(f.offset, f.width));
  }
  out.put(u')');
}

using Formatter = bool (*)(ucs2::Writer&, const Node&, const Options&);

struct NodeForm {
  UINT8 type;
  UINT8 subtype;
  Formatter format;
};

// The other named forms, each with a formatter of its own.
constexpr NodeForm kForms[] = {
    {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, put_vendor},        {ACPI_DEVICE_PATH, ACPI_DP, put_acpi},
    {ACPI_DEVICE_PATH, ACPI_ADR_DP, put_acpi_adr},           {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, put_ata},
    {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, put_vendor},      {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, put_mac},
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, put_hard_drive}, {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, put_vendor},
    {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, put_file_path},   {MEDIA_DEVICE_PATH, MEDIA_PROTOCOL_DP, put_media_protocol},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, put_fv_file}, {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, put_fv},
};

void put_node(ucs2::Writer& out, const Node& n, const Options& options) {
  for (const FixedForm& form : kFixedForms) {
    if (form.type != n.type() || form.subtype != n.subtype()) continue;
    if (n.length == form.length) {
      put_fixed(out, n, form);
    } else {
      put_generic(out, n);
    }
    return;
  }
  for (const NodeForm& form : kForms) {
    if (form.type != n.type() || form.subtype != n.subtype()) continue;
    if (form.format(out, n, options)) return;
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
