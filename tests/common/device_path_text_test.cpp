// Device path to text, checked against libefivar's formatter where the two agree
// and against fixed strings where they differ.
#include <gtest/gtest.h>
#include <strings.h>

#include <string>
#include <vector>

#include "common/device_path_text.h"
#include "common/platform.h"
#include "sim/bytes.h"
#include "sim/device_path_builder.h"
#include "sim/platform.h"
#include "sim/text.h"
#include "tests/common/libefivar_reference.h"
#include "tests/common/pool_fixture.h"

namespace {

using sim::PathBuilder;
using Bytes = std::vector<uint8_t>;

// Fields with distinct digits show up byte-order errors: the first three print as numbers,
// 12345678-1234-5678, and the last eight bytes print in stored order, 0102-030405060708.
constexpr EFI_GUID kGuid = {0x12345678, 0x1234, 0x5678, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}};
// This and the next three are terminal types that print by a short name such as VenPcAnsi() when
// the vendor node has no data and shortcuts are allowed.
constexpr EFI_GUID kPcAnsi = {0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kVt100 = {0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kVt100Plus = {0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43}};
constexpr EFI_GUID kVtUtf8 = {0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}};

// Lowest byte first, as numbers are stored in device path nodes.
Bytes u32le(uint32_t v) {
  Bytes b;
  sim::append_u32(b, v);
  return b;
}

// The 16 bytes as a node body holds them, for node kinds the tables build by hand.
Bytes guid_bytes(const EFI_GUID& guid) {
  Bytes b;
  sim::append_guid(b, guid);
  return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Our converter's text, or "<NULL>"; frees the pool string.
std::string ours(const Bytes& path, bool display_only = false, bool allow_shortcuts = true) {
  // The vector's size is passed as the limit, so the converter has to answer from these bytes even
  // for the damaged paths below.
  CHAR16* text = device_path::to_text(sim::as_path(path), display_only, allow_shortcuts, path.size());
  // A null result gets a text of its own so that it cannot be confused with an empty string, which
  // is the right answer for a lone end node.
  if (text == nullptr) return "<NULL>";
  // The text is copied out before the pool string is freed.
  std::string out = sim::to_utf8(text);
  platform::free_pool(text);
  return out;
}

// Gives the reference the same signature as `ours`, without the flags, which only our converter
// has.
std::string libefivar(const Bytes& path) { return reference::libefivar_text(path); }

using Fixture = common_test::PoolFixture;

// ---------------------------------------------------------------------------
// Paths on which both converters agree. libefivar writes hex digits and GUIDs
// in lower case, we in upper case (the firmware print's digits), so these are
// compared without regard to case; the exact case is pinned by `expected`.

struct Agreed {
  // `expected` is our exact text; the reference text is asked for at run time and not stored.
  const char* name;
  Bytes path;
  const char* expected;
};

const Agreed kAgreed[] = {
    {"lone_end", PathBuilder().end(), ""},
    {"root_port", PathBuilder().pci_root(0).pci(0x1C, 2).end(), "PciRoot(0x0)/Pci(0x1C,0x2)"},
    {"root_bridge_1", PathBuilder().pci_root(1).pci(0x1C, 0).end(), "PciRoot(0x1)/Pci(0x1C,0x0)"},
    {"root_uid_hex", PathBuilder().pci_root(0xAB).end(), "PciRoot(0xAB)"},
    {"pcie_root", PathBuilder().pcie_root(1).pci(0, 0).pci(0x1F, 7).end(), "PcieRoot(0x1)/Pci(0x0,0x0)/Pci(0x1F,0x7)"},
    {"floppy", PathBuilder().acpi(0x060441D0, 0).end(), "Floppy(0x0)"},
    {"keyboard", PathBuilder().acpi(0x030141D0, 1).end(), "Keyboard(0x1)"},
    {"serial", PathBuilder().acpi(0x050141D0, 1).end(), "Serial(0x1)"},
    {"acpi_not_pnp", PathBuilder().acpi(0x78563412, 0xAB).end(), "Acpi(0x78563412,0xAB)"},
    {"acpi_adr", PathBuilder().pci_root(0).pci(2, 0).node(2, 3, u32le(0x80010100)).end(),
     "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)"},
    {"acpi_adr_two", PathBuilder().node(2, 3, cat({u32le(0x80000100), u32le(0x201)})).end(),
     "AcpiAdr(0x80000100,0x201)"},
    {"pccard", PathBuilder().node(1, 2, {3}).end(), "PcCard(0x3)"},
    {"controller", PathBuilder().node(1, 5, u32le(0xA)).end(), "Ctrl(0xA)"},
    {"vendor_hw", PathBuilder().vendor(1, kGuid).end(), "VenHw(12345678-1234-5678-0102-030405060708)"},
    {"vendor_hw_data", PathBuilder().vendor(1, kGuid, {0xAA, 0xBB, 0x0C}).end(),
     "VenHw(12345678-1234-5678-0102-030405060708,AABB0C)"},
    {"vendor_msg_data", PathBuilder().vendor(3, kGuid, {0x01}).end(),
     "VenMsg(12345678-1234-5678-0102-030405060708,01)"},
    {"vendor_media", PathBuilder().vendor(4, kGuid, {0x01, 0x02}).end(),
     "VenMedia(12345678-1234-5678-0102-030405060708,0102)"},
    {"pc_ansi", PathBuilder().acpi(0x050141D0, 0).vendor(3, kPcAnsi).end(), "Serial(0x0)/VenPcAnsi()"},
    {"vt100", PathBuilder().vendor(3, kVt100).end(), "VenVt100()"},
    {"vt100_plus", PathBuilder().vendor(3, kVt100Plus).end(), "VenVt100Plus()"},
    {"vt_utf8", PathBuilder().vendor(3, kVtUtf8).end(), "VenUtf8()"},
    {"hd_mbr", PathBuilder().pci_root(0).pci(0x1F, 2).hard_drive_mbr(1, 0x800, 0x100000, 0x12345678).end(),
     "PciRoot(0x0)/Pci(0x1F,0x2)/HD(1,MBR,0x12345678,0x800,0x100000)"},
    {"hd_gpt", PathBuilder().hard_drive(2, 0x800, 0x100000, kGuid).end(),
     "HD(2,GPT,12345678-1234-5678-0102-030405060708,0x800,0x100000)"},
    {"hd_no_signature",
     PathBuilder()
         .node(4, 1, cat({u32le(3), Bytes{0, 8, 0, 0, 0, 0, 0, 0}, Bytes(8, 0), Bytes(16, 0xAB), Bytes{2, 0}}))
         .end(),
     "HD(3,0,ABABABABABABABABABABABABABABABAB,0x800,0x0)"},
    {"media_protocol", PathBuilder().node(4, 5, guid_bytes(kGuid)).end(),
     "Media(12345678-1234-5678-0102-030405060708)"},
    {"fv_file_only", PathBuilder().fv_file(kGuid).end(), "FvFile(12345678-1234-5678-0102-030405060708)"},
    {"option_rom_offset", PathBuilder().pci_root(0).pci(3, 0).offset_range(0x1000, 0x1FFF).end(),
     "PciRoot(0x0)/Pci(0x3,0x0)/Offset(0x1000,0x1FFF)"},
};

// Pool fixture plus parameter, because the converter's strings come from the pool.
class AgreesWithLibefivar : public Fixture, public ::testing::WithParamInterface<Agreed> {};

TEST_P(AgreesWithLibefivar, SameTextIgnoringCase) {
  const Agreed& c = GetParam();
  const std::string text = ours(c.path);
  // The exact check comes first because the comparison with libefivar ignores case and could not
  // notice lower-case digits.
  EXPECT_EQ(text, c.expected);
  const std::string reference = libefivar(c.path);
  EXPECT_EQ(strcasecmp(text.c_str(), reference.c_str()), 0) << "ours: " << text << "\nlibefivar: " << reference;
}

INSTANTIATE_TEST_SUITE_P(Table, AgreesWithLibefivar, ::testing::ValuesIn(kAgreed),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Paths on which the two differ. Each entry says why; both texts are pinned so
// the documented difference stays true.

struct Differs {
  // `reference` is pinned as well, so a libefivar that prints differently makes the case fail
  // instead of leaving a wrong reason in the table.
  const char* name;
  Bytes path;
  const char* expected;   // ours: the UEFI text form
  const char* reference;  // libefivar's
  const char* why;
};

const Differs kDiffers[] = {
    {"acpi_other_pnp", PathBuilder().acpi(0x0C0A41D0, 5).end(), "Acpi(PNP0C0A,0x5)", "Acpi(0x0c0a41d0,0x5)",
     "a PNP id without a short name prints as its EISA text PNPxxxx; libefivar prints the raw HID"},
    {"memory_mapped", PathBuilder().memory_mapped(11, 0xE0000000, 0xEFFFFFFF).end(),
     "MemoryMapped(0xB,0xE0000000,0xEFFFFFFF)", "MemoryMapped(11,0xe0000000,0xefffffff)",
     "the memory type is a hex number in the text form; libefivar prints it in decimal"},
    {"mac_ethernet", PathBuilder().mac({0, 0x11, 0x22, 0x33, 0x44, 0x55}, 1).end(), "MAC(001122334455,0x1)",
     "MAC(001122334455,1)", "the interface type is a hex number; libefivar prints it in decimal"},
    {"file_path", PathBuilder().file(u"\\EFI\\BOOT\\BOOTX64.EFI").end(), "\\EFI\\BOOT\\BOOTX64.EFI",
     "File(\\EFI\\BOOT\\BOOTX64.EFI)", "a file path node's text is the path name itself; libefivar wraps it in File()"},
    {"disk_file",
     PathBuilder().pci_root(0).pci(0x1F, 2).hard_drive(1, 0x800, 0x64000, kGuid).file(u"\\EFI").file(u"BOOT.EFI").end(),
     "PciRoot(0x0)/Pci(0x1F,0x2)/HD(1,GPT,12345678-1234-5678-0102-030405060708,0x800,0x64000)/\\EFI/BOOT.EFI",
     "PciRoot(0x0)/Pci(0x1f,0x2)/HD(1,GPT,12345678-1234-5678-0102-030405060708,0x800,0x64000)/File(\\EFI)/File(BOOT.EFI)",
     "file path nodes as above"},
    {"firmware_volume", PathBuilder().fv(kGuid).fv_file(kGuid).end(),
     "Fv(12345678-1234-5678-0102-030405060708)/FvFile(12345678-1234-5678-0102-030405060708)",
     "FvVol(12345678-1234-5678-0102-030405060708)/FvFile(12345678-1234-5678-0102-030405060708)",
     "the firmware volume node is Fv(); libefivar calls it FvVol()"},
    {"two_instances", PathBuilder().pci_root(0).pci(1, 0).end_instance().pci_root(1).pci(2, 0).end(),
     "PciRoot(0x0)/Pci(0x1,0x0),PciRoot(0x1)/Pci(0x2,0x0)", "PciRoot(0x0)/Pci(0x1,0x0)",
     "instances are joined by a comma; libefivar stops at the first end-of-instance node"},
    {"usb", PathBuilder().pci_root(0).pci(0x14, 0).node(3, 5, {2, 1}).end(), "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x2,0x1)",
     "PciRoot(0x0)/Pci(0x14,0x0)/USB(2,1)", "USB port and interface are hex numbers; libefivar prints decimal"},
    {"sata", PathBuilder().node(3, 0x12, {1, 0, 0xFF, 0xFF, 0, 0}).end(), "Sata(0x1,0xFFFF,0x0)", "Sata(1,65535,0)",
     "Sata numbers are hex; libefivar prints decimal"},
    {"scsi", PathBuilder().node(3, 2, {1, 0, 2, 0}).end(), "Scsi(0x1,0x2)", "SCSI(1,2)",
     "the node is Scsi() with hex numbers; libefivar writes SCSI() in decimal"},
    {"ata", PathBuilder().node(3, 1, {1, 0, 0, 0}).end(), "Ata(Secondary,Master,0x0)", "Ata(1,0,0)",
     "channel and drive print by name; libefivar prints numbers"},
    {"cdrom",
     PathBuilder()
         .node(4, 2, cat({u32le(1), Bytes{0, 0x10, 0, 0, 0, 0, 0, 0}, Bytes{0, 0x20, 0, 0, 0, 0, 0, 0}}))
         .end(),
     "CDROM(0x1,0x1000,0x2000)", "CDROM(1,0x1000,0x2000)", "the boot entry is a hex number; libefivar prints decimal"},
    {"bmc", PathBuilder().node(1, 6, {1, 0, 0x10, 0, 0, 0, 0, 0, 0}).end(), "BMC(0x1,0x1000)", "BMC(1,0x1000)",
     "the interface type is a hex number; libefivar prints decimal"},
    {"nvme_generic", PathBuilder().node(3, 0x17, {1, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}).end(),
     "Path(3,23,010000000011223344556677)", "NVMe(0x1,00-11-22-33-44-55-66-77)",
     "nodes without a form of their own print in the generic form; libefivar knows more node kinds"},
    {"mac_32_bytes", PathBuilder().mac({0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 6).end(),
     "MAC(0011223344556600000000000000000000000000000000000000000000000000,0x6)",
     "MAC(0011223344556600000000000000000000000000000000000000000000000000,6)",
     "other interface types show all 32 address bytes, in both; the type itself as above"},
    {"short_pci", PathBuilder().node(1, 1).end(), "Path(1,1)", "Pci(0xff,0x7f)",
     "a PCI node without its two bytes prints in the generic form; libefivar reads the next node's bytes"},
};

class DiffersFromLibefivar : public Fixture, public ::testing::WithParamInterface<Differs> {};

TEST_P(DiffersFromLibefivar, AsDocumented) {
  const Differs& c = GetParam();
  // Compared with case, unlike the agreeing table, so each text is pinned exactly. The reason is
  // printed when a check fails.
  EXPECT_EQ(ours(c.path), c.expected) << c.why;
  EXPECT_EQ(libefivar(c.path), c.reference) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Table, DiffersFromLibefivar, ::testing::ValuesIn(kDiffers),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Our own rules: flags, malformed nodes, NULL, invalid paths, the pool.

struct OwnCase {
  // The two flags are the converter's own arguments. There is no reference column, as these rules
  // are checked against fixed text alone.
  const char* name;
  Bytes path;
  bool display_only;
  bool allow_shortcuts;
  const char* expected;
};

const OwnCase kOwn[] = {
    {"no_shortcuts_root", PathBuilder().pci_root(0).pci(0x1C, 0).end(), false, false,
     "Acpi(PNP0A03,0x0)/Pci(0x1C,0x0)"},
    {"no_shortcuts_pcie", PathBuilder().pcie_root(2).end(), false, false, "Acpi(PNP0A08,0x2)"},
    {"no_shortcuts_terminal", PathBuilder().vendor(3, kPcAnsi).end(), false, false,
     "VenMsg(E0C14753-F9BE-11D2-9A0C-0090273FC14D)"},
    {"terminal_with_data_is_plain_vendor", PathBuilder().vendor(3, kVt100, {1}).end(), false, true,
     "VenMsg(DFA66065-B419-11D3-9A2D-0090273FC14D,01)"},
    {"display_only_ata", PathBuilder().node(3, 1, {0, 1, 3, 0}).end(), true, true, "Ata(0x3)"},
    {"full_ata", PathBuilder().node(3, 1, {0, 1, 3, 0}).end(), false, true, "Ata(Primary,Slave,0x3)"},
    {"display_only_keeps_root", PathBuilder().pci_root(1).pci(0x1C, 4).end(), true, true, "PciRoot(0x1)/Pci(0x1C,0x4)"},
    {"ata_unknown_channel", PathBuilder().node(3, 1, {2, 5, 0, 1}).end(), false, true, "Ata(0x2,0x5,0x100)"},
    {"pci_too_long", PathBuilder().node(1, 1, {0, 1, 2}).end(), false, true, "Path(1,1,000102)"},
    {"vendor_too_short", PathBuilder().node(1, 4, {1, 2, 3, 4}).end(), false, true, "Path(1,4,01020304)"},
    {"acpi_too_short", PathBuilder().node(2, 1, {0xD0, 0x41, 3, 0x0A}).end(), false, true, "Path(2,1,D041030A)"},
    {"acpi_adr_ragged", PathBuilder().node(2, 3, {1, 2, 3, 4, 5}).end(), false, true, "Path(2,3,0102030405)"},
    {"mac_short", PathBuilder().node(3, 11, {0, 1, 2, 3, 4, 5}).end(), false, true, "Path(3,11,000102030405)"},
    {"fv_file_short", PathBuilder().node(4, 6, Bytes(15, 0x11)).end(), false, true,
     "Path(4,6,111111111111111111111111111111)"},
    {"file_path_stops_at_first_nul", PathBuilder().node(4, 4, {'A', 0, 0, 0, 'B', 0, 0, 0}).end(), false, true, "A"},
    {"empty_file_path", PathBuilder().node(4, 4, {0, 0}).end(), false, true, ""},
    {"odd_length_file_path", PathBuilder().node(4, 4, {'A', 0, 'B', 0, 0}).end(), false, true, "AB"},
    // libefivar prints BBS() here from bytes beyond the node, so it is no reference.
    {"bbs_generic", PathBuilder().node(5, 1, {0xAA, 0xBB}).end(), false, true, "Path(5,1,AABB)"},
    {"ram_disk_generic", PathBuilder().node(4, 9, {0xFF}).end(), false, true, "Path(4,9,FF)"},
    {"trailing_instance_end", PathBuilder().pci_root(0).end_instance().end(), false, true, "PciRoot(0x0),"},
    {"upper_case_everywhere",
     PathBuilder().pci_root(0xCAFE).pci(0x1F, 0xA).offset_range(0xABCDEF, 0xFEDCBA987654).end(), false, true,
     "PciRoot(0xCAFE)/Pci(0x1F,0xA)/Offset(0xABCDEF,0xFEDCBA987654)"},
};

class OwnRules : public Fixture, public ::testing::WithParamInterface<OwnCase> {};

TEST_P(OwnRules, Text) {
  const OwnCase& c = GetParam();
  // Unlike the two tables above, the flags come from the case instead of the defaults of `ours`.
  EXPECT_EQ(ours(c.path, c.display_only, c.allow_shortcuts), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, OwnRules, ::testing::ValuesIn(kOwn),
                         [](const auto& info) { return std::string(info.param.name); });

// Nodes printed as a name and fixed fields: one byte short or long, each prints
// in the generic form.
struct FixedLength {
  const char* name;
  uint8_t type;
  uint8_t subtype;
  size_t length;  // the one length of the named form
};

const FixedLength kFixedLengths[] = {
    {"pci", 1, 1, 6},  {"pccard", 1, 2, 5}, {"memory_mapped", 1, 3, 24}, {"controller", 1, 5, 8}, {"bmc", 1, 6, 13},
    {"scsi", 3, 2, 8}, {"usb", 3, 5, 6},    {"sata", 3, 0x12, 10},       {"cdrom", 4, 2, 24},     {"offset", 4, 8, 24},
};

class FixedLengthForms : public Fixture, public ::testing::WithParamInterface<FixedLength> {};

TEST_P(FixedLengthForms, AnyOtherLengthIsGeneric) {
  const FixedLength& c = GetParam();
  for (const size_t length : {c.length - 1, c.length + 1}) {
    const Bytes data(length - 4, 0x5A);
    std::string expected = "Path(" + std::to_string(c.type) + "," + std::to_string(c.subtype);
    if (!data.empty()) expected += ",";
    for (size_t i = 0; i < data.size(); ++i) expected += "5A";
    expected += ")";
    EXPECT_EQ(ours(PathBuilder().node(c.type, c.subtype, data).end()), expected) << "length " << length;
  }
  // The named form at its own length, as a cross-check of the table row.
  EXPECT_EQ(ours(PathBuilder().node(c.type, c.subtype, Bytes(c.length - 4, 0)).end()).rfind("Path(", 0),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, FixedLengthForms, ::testing::ValuesIn(kFixedLengths),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Fixture, ShortHardDriveNodeIsGeneric) {
  // A hard drive node's body is 4 + 8 + 8 + 16 + 1 + 1 = 38 bytes. 37 is one short, and the
  // generic form prints each byte as two digits, hence 74 zeros.
  EXPECT_EQ(ours(PathBuilder().node(4, 1, Bytes(37, 0)).end()), "Path(4,1," + std::string(74, '0') + ")");
}

// Null in gives null out, not the empty string that a lone end node gives.
TEST_F(Fixture, NullPathGivesNull) { EXPECT_EQ(device_path::to_text(nullptr, false, true), nullptr); }

TEST_F(Fixture, InvalidPathsGiveNull) {
  const std::vector<Bytes> invalid = {
      PathBuilder().raw({1, 1, 3, 0}).end(),                  // node shorter than its header
      PathBuilder().node(6, 1, {1, 2}).end(),                 // unknown type
      PathBuilder().node(4, 4, {'A', 0}).end(),               // file path without NUL
      PathBuilder().pci(1, 0).node(0x7F, 0xFF, {0}).nodes(),  // end node of length 5
      PathBuilder().pci(1, 0).nodes(),                        // no end node
      PathBuilder().node(3, 33).end(),                        // subtype above the highest
  };
  for (const Bytes& path : invalid) EXPECT_EQ(ours(path), "<NULL>") << sim::hex(path.data(), path.size());
}

TEST_F(Fixture, LimitBoundsTheWalk) {
  const Bytes path = PathBuilder().pci_root(0).pci(1, 0).end();
  const auto* dp = sim::as_path(path);
  // One byte less than 12 + 6 + 4 = 22 cuts the end node, so the answer is null and not the text
  // of the nodes that do fit.
  EXPECT_EQ(device_path::to_text(dp, false, true, path.size() - 1), nullptr);
  CHAR16* text = device_path::to_text(dp, false, true, path.size());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(sim::to_utf8(text), "PciRoot(0x0)/Pci(0x1,0x0)");
  platform::free_pool(text);
}

TEST_F(Fixture, ResultIsOneExactPoolString) {
  const Bytes path = PathBuilder().pci_root(0).pci(0x1C, 2).end();
  // No limit is given here; the end node alone stops the walk.
  CHAR16* text = device_path::to_text(sim::as_path(path), false, true);
  ASSERT_NE(text, nullptr);
  const sim::Pool::Block* block = p.pool.find(text);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->type, EfiBootServicesData);
  // 26 characters plus the terminating NUL at 2 bytes each make 54 bytes. The block is exactly
  // that long, so spare capacity from building the text must not remain.
  EXPECT_EQ(block->size, (std::string("PciRoot(0x0)/Pci(0x1C,0x2)").size() + 1) * sizeof(CHAR16));
  // The result is the one live block, so working memory used on the way has been given back by
  // now.
  EXPECT_EQ(p.pool.outstanding(), 1u);
  platform::free_pool(text);
}

TEST_F(Fixture, LoneEndIsAnEmptyPoolString) {
  const Bytes path = PathBuilder().end();
  CHAR16* text = device_path::to_text(sim::as_path(path), false, true);
  // An empty text must still be a block the caller can free, so that null stays reserved for bad
  // paths and pool failure.
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text[0], 0);
  EXPECT_TRUE(p.pool.owns(text));
  platform::free_pool(text);
}

TEST_F(Fixture, PoolFailureGivesNull) {
  const Bytes path = PathBuilder().pci_root(0).end();
  // The path is valid, so the null result comes from the refused allocation and not from the path
  // rules.
  p.pool.fail_nth(1);
  EXPECT_EQ(device_path::to_text(sim::as_path(path), false, true), nullptr);
}

}  // namespace
