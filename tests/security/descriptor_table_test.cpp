// The firmware volume descriptor table: its three sources in order, the record
// and section formats with their malformed forms, and the two finds.
#include <gtest/gtest.h>

#include <cstring>

#include "security/descriptor_record.h"
#include "security/descriptor_table.h"
#include "sim/firmware_volume.h"
#include "sim/loaded_image.h"
#include "sim/text.h"
#include "tests/security/fixture.h"

namespace security_test {
namespace {

// Starts the security driver with descriptors supplied by a configuration table, a HOB or a
// firmware volume file, and compares the flat array it builds with what was supplied. The table is
// built while the driver starts, so each test puts its sources and faults in place first and then
// reads the array's start, end and entry size from the driver's shared state. Parameterized suites
// feed in malformed sections and records, and the last tests look descriptors up by name and by
// address.
const EFI_GUID kA = guid(0xA);
const EFI_GUID kB = guid(0xB);

// Steps from the start of the array to its end by the driver's entry size and copies out the GUID
// at the head of each entry; memcpy avoids assuming any alignment. The result is empty both for no
// table and for a table without entries, so tests that must tell these apart check the pointer as
// well.
std::vector<EFI_GUID> names() {
  std::vector<EFI_GUID> out;
  for (const UINT8* d = security::state.descriptors; d != nullptr && d < security::state.descriptors_end;
       d += security::state.descriptor_size) {
    EFI_GUID g;
    std::memcpy(&g, d, sizeof g);
    out.push_back(g);
  }
  return out;
}

bool same(const std::vector<EFI_GUID>& a, const std::vector<EFI_GUID>& b) {
  // Has to come first: the loop indexes b with the length of a.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!guid_equal(a[i], b[i])) return false;
  return true;
}

sim::FvFile descriptor_file(const std::vector<uint8_t>& section) {
  return {fv_descriptor::kFileGuid, {{EFI_SECTION_RAW, {1}}, {EFI_SECTION_FREEFORM_SUBTYPE_GUID, section}}};
}

using DescriptorTable = SecurityTest;

TEST_F(DescriptorTable, ConfigurationTableWinsOverHobAndIsNotRepublished) {
  std::vector<uint8_t> table = descriptor_record({{kA, 0, 0, kTrusted}});
  p.config_tables.install(fv_descriptor::kTableGuid, table.data());
  p.hobs.add_raw(descriptor_record({{kB, 0, 0, kTrusted}}));
  start();
  EXPECT_TRUE(same(names(), {kA}));
  EXPECT_EQ(p.calls.count("InstallConfigurationTable"), 0u);
}

TEST_F(DescriptorTable, HobIsPublishedAsByteCopy) {
  const std::vector<uint8_t> hob = descriptor_record({{kA, 0x1000, 0x100, kTrusted}, {kB, 0, 0, 0}});
  p.hobs.add_raw(hob);
  start();
  EXPECT_TRUE(same(names(), {kA, kB}));
  auto* table = static_cast<const uint8_t*>(p.config_tables.find(fv_descriptor::kTableGuid));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(table, table + hob.size()), hob);
  EXPECT_EQ(p.pool.find(table)->type, EfiRuntimeServicesData);
  EXPECT_EQ(p.pool.find(table)->size, hob.size());
}

// Out of pool for the array: no table and nothing published; for the copy: table kept, nothing published.
TEST_F(DescriptorTable, AllocationFailures) {
  p.hobs.add_raw(descriptor_record({{kA, 0, 0, kTrusted}}));
  // The array is the first allocation of the build and the published copy the second, which is why
  // the next test uses 2.
  p.pool.fail_nth(1);
  start();
  EXPECT_EQ(security::state.descriptors, nullptr);
  EXPECT_EQ(p.calls.count("InstallConfigurationTable"), 0u);
}

TEST_F(DescriptorTable, PublishFailureKeepsTheArray) {
  p.hobs.add_raw(descriptor_record({{kA, 0, 0, kTrusted}}));
  p.pool.fail_nth(2);
  start();
  EXPECT_TRUE(same(names(), {kA}));
  EXPECT_EQ(p.calls.count("InstallConfigurationTable"), 0u);
}

// InstallConfigurationTable refusing the descriptor table, as a firmware out of
// room in its configuration table would.
struct RefusedInstall {
  using Install = decltype(EFI_BOOT_SERVICES::InstallConfigurationTable);
  static inline Install real = nullptr;
  static EFI_STATUS EFIAPI install(const EFI_GUID* guid, void* table) {
    if (guid != nullptr && guid_equal(*guid, fv_descriptor::kTableGuid)) return EFI_OUT_OF_RESOURCES;
    return real(guid, table);
  }
  explicit RefusedInstall(EFI_BOOT_SERVICES* bs) : bs_(bs) {
    real = bs->InstallConfigurationTable;
    bs->InstallConfigurationTable = install;
  }
  ~RefusedInstall() { bs_->InstallConfigurationTable = real; }
  EFI_BOOT_SERVICES* bs_;
};

// The copy made for publishing is freed when it cannot be published; the array stays.
TEST_F(DescriptorTable, RefusedPublicationFreesTheCopy) {
  p.hobs.add_raw(descriptor_record({{kA, 0, 0, kTrusted}}));
  RefusedInstall refused(p.boot_services());
  start();
  EXPECT_TRUE(same(names(), {kA}));
  EXPECT_EQ(p.config_tables.find(fv_descriptor::kTableGuid), nullptr);
  EXPECT_EQ(p.pool.outstanding(EfiRuntimeServicesData), 0u) << p.pool.report();
}

TEST_F(DescriptorTable, FileInOwnVolume) {
  EFI_HANDLE own = sim::FirmwareVolume::install(p, guid(1), {descriptor_file(descriptor_section({{kA, 0, 0, 0}}))});
  ASSERT_EQ(sim::start_driver_from(p, ImageSecurityDriverEntry, own), EFI_SUCCESS);
  EXPECT_TRUE(same(names(), {kA}));
  // No search for other volumes took place: the file in the driver's own volume was enough. A
  // table that comes from a file is also not published, unlike one from a HOB.
  EXPECT_EQ(p.calls.count("LocateHandleBuffer", sim::guid_to_string(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID)), 0u);
  EXPECT_EQ(p.calls.count("InstallConfigurationTable"), 0u);
  // Only the descriptor array and the registry stay: section and record were freed.
  EXPECT_EQ(p.pool.outstanding(), 2u) << p.pool.report();
}

TEST_F(DescriptorTable, FileInAnotherVolumeWhenOwnHasNone) {
  EFI_HANDLE own = sim::FirmwareVolume::install(p, guid(1), {});
  sim::FirmwareVolume::install(p, guid(2), {descriptor_file(descriptor_section({{kB, 0, 0, 0}}))});
  ASSERT_EQ(sim::start_driver_from(p, ImageSecurityDriverEntry, own), EFI_SUCCESS);
  EXPECT_TRUE(same(names(), {kB}));
  // The own volume is among those found by the search, so it has to be skipped there; otherwise
  // its count would be 2.
  EXPECT_EQ(sim::FirmwareVolume::on(p, own)->read_section_calls, 1u);  // not read twice
}

// The first volume whose ReadSection succeeds decides: a section there that is
// refused (wrong signature, entries beyond the data) means no table, and later
// volumes are not read.
struct FirstReadCase {
  const char* name;
  bool own_has_file;           // false: ReadSection fails on the own volume
  std::vector<uint8_t> first;  // the first readable section
};

class FirstReadableSection : public SecurityTest, public ::testing::WithParamInterface<FirstReadCase> {};

TEST_P(FirstReadableSection, Decides) {
  // With the file in the own volume, the refused section is there and both other volumes hold good
  // ones. Otherwise the own read fails, the second volume holds the refused section and the third
  // a good one. In both arrangements a good section exists further on and must not be used.
  const FirstReadCase& c = GetParam();
  const std::vector<uint8_t> good = descriptor_section({{kB, 0, 0, kTrusted}});
  EFI_HANDLE own = c.own_has_file ? sim::FirmwareVolume::install(p, guid(1), {descriptor_file(c.first)})
                                  : sim::FirmwareVolume::install(p, guid(1), {});
  EFI_HANDLE second = c.own_has_file ? sim::FirmwareVolume::install(p, guid(2), {descriptor_file(good)})
                                     : sim::FirmwareVolume::install(p, guid(2), {descriptor_file(c.first)});
  EFI_HANDLE third = sim::FirmwareVolume::install(p, guid(3), {descriptor_file(good)});
  ASSERT_EQ(sim::start_driver_from(p, ImageSecurityDriverEntry, own), EFI_SUCCESS);
  EXPECT_EQ(security::state.descriptors, nullptr);
  // With no table, a lookup gives null instead of walking from a null pointer.
  EXPECT_EQ(security::find_descriptor_by_name(kB), nullptr);
  EXPECT_EQ(sim::FirmwareVolume::on(p, own)->read_section_calls, 1u);
  // Zero when the own volume already decided, one when the search had to go on to this volume.
  EXPECT_EQ(sim::FirmwareVolume::on(p, second)->read_section_calls, c.own_has_file ? 0u : 1u);
  EXPECT_EQ(sim::FirmwareVolume::on(p, third)->read_section_calls, 0u);
  // The section buffer was freed; only the registry stays.
  EXPECT_EQ(p.pool.outstanding(), 1u) << p.pool.report();
}

const std::vector<uint8_t> kBadSignature = [] {
  std::vector<uint8_t> s = descriptor_section({{kA, 0, 0, kTrusted}});
  // The section data starts with the 16-byte subtype GUID and the signature fills bytes 16 to 19,
  // so this changes its second character.
  s[17] = 'X';
  return s;
}();
const std::vector<uint8_t> kCut = [] {
  std::vector<uint8_t> s = descriptor_section({{kA, 0, 0, kTrusted}});
  // Takes the last four bytes off the only entry while the header still announces a whole one.
  s.resize(s.size() - 4);
  return s;
}();

INSTANTIATE_TEST_SUITE_P(Cases, FirstReadableSection,
                         ::testing::Values(FirstReadCase{"own_volume_wrong_signature", true, kBadSignature},
                                           FirstReadCase{"own_volume_entries_cut", true, kCut},
                                           FirstReadCase{"other_volume_wrong_signature", false, kBadSignature}),
                         [](const auto& info) { return std::string(info.param.name); });

// Out of pool for the record built from the own volume's section: no table, no other volume read.
TEST_F(DescriptorTable, RecordAllocationFailureEndsTheSearch) {
  const std::vector<uint8_t> good = descriptor_section({{kB, 0, 0, kTrusted}});
  EFI_HANDLE own = sim::FirmwareVolume::install(p, guid(1), {descriptor_file(good)});
  EFI_HANDLE other = sim::FirmwareVolume::install(p, guid(2), {descriptor_file(good)});
  p.pool.fail_nth(2);  // the section buffer is the first allocation, the record the second
  ASSERT_EQ(sim::start_driver_from(p, ImageSecurityDriverEntry, own), EFI_SUCCESS);
  EXPECT_EQ(security::state.descriptors, nullptr);
  // Reading the own section had succeeded, so the search was already decided and running out of
  // memory afterwards does not reopen it.
  EXPECT_EQ(sim::FirmwareVolume::on(p, other)->read_section_calls, 0u);
}

TEST_F(DescriptorTable, FileFoundWithoutLoadedImage) {
  sim::FirmwareVolume::install(p, guid(2), {descriptor_file(descriptor_section({{kB, 0, 0, 0}}))});
  // Plain start() gives the driver no volume of its own, so it goes straight to the search through
  // all volumes.
  start();
  EXPECT_TRUE(same(names(), {kB}));
}

struct SectionCase {
  const char* name;
  std::vector<uint8_t> section;
  size_t descriptors;  // 0 and no table when the section is refused
  bool table;
};

// Takes the bytes by value, like the other helpers that alter them, so the shared constants stay
// intact for the next case.
std::vector<uint8_t> with_byte(std::vector<uint8_t> s, size_t at, uint8_t value) {
  s[at] = value;
  return s;
}

std::vector<uint8_t> truncated(std::vector<uint8_t> s, size_t by) {
  s.resize(s.size() - by);
  return s;
}

// Entries are all alike, as only their number matters to the size limit.
std::vector<uint8_t> many(uint32_t count) { return descriptor_section(std::vector<Descriptor>(count, {kA, 0, 0, 0})); }

class DescriptorSection : public SecurityTest, public ::testing::WithParamInterface<SectionCase> {};

TEST_P(DescriptorSection, BuildsOrRefuses) {
  const SectionCase& c = GetParam();
  sim::FirmwareVolume::install(p, guid(2), {descriptor_file(c.section)});
  start();
  EXPECT_EQ(security::state.descriptors != nullptr, c.table);
  EXPECT_EQ(names().size(), c.descriptors);
}

const std::vector<uint8_t> kTwo = descriptor_section({{kA, 0, 0, 0}, {kB, 0, 0, kTrusted}});

// The largest count follows from the 16-bit length of a record with a 40-byte header and 48-byte
// slots: 40 + 1364 * 48 = 65512 fits into 65535, while 40 + 1365 * 48 = 65560 does not. An entry
// may be shorter than the 40 bytes of a descriptor, such as 20, but not longer, and a size of 0 is
// refused even when there are no entries.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptorSection,
    ::testing::Values(SectionCase{"two_entries", kTwo, 2, true},
                      SectionCase{"signature_byte_0", with_byte(kTwo, 16, 'r'), 0, false},
                      SectionCase{"signature_byte_3", with_byte(kTwo, 19, 'l'), 0, false},
                      SectionCase{"entries_beyond_data", truncated(kTwo, 1), 0, false},
                      SectionCase{"header_cut", std::vector<uint8_t>(kTwo.begin(), kTwo.begin() + 28), 0, false},
                      SectionCase{"short_entries", descriptor_section({{kA, 0, 0, 0}}, 20), 1, true},
                      SectionCase{"entry_size_41", descriptor_section({{kA, 0, 0, 0}}, 41), 0, false},
                      SectionCase{"entry_size_0", descriptor_section({}, 0), 0, false},
                      SectionCase{"no_entries", descriptor_section({}), 0, true},
                      SectionCase{"most_entries", many(1364), 1364, true},
                      SectionCase{"too_many_entries", many(1365), 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct RecordCase {
  const char* name;
  std::vector<uint8_t> record;
  size_t descriptors;
  bool table;
};

// Overwrites a 32-bit header field. The cases use offset 28 for the payload size and 32 for the
// slot size.
std::vector<uint8_t> with_u32(std::vector<uint8_t> r, size_t at, uint32_t value) {
  std::memcpy(&r[at], &value, 4);
  return r;
}

std::vector<uint8_t> with_length(std::vector<uint8_t> r, uint16_t length) {
  // A HOB header is a 16-bit type followed by a 16-bit length, so the length is at offset 2. The
  // bytes themselves are kept, so the record can claim less than it holds.
  std::memcpy(&r[2], &length, 2);
  return r;
}

// 136 bytes: the 40-byte header and two slots of 48.
const std::vector<uint8_t> kRecord = descriptor_record({{kA, 0, 0, 0}, {kB, 0, 0, 0}});

class DescriptorRecord : public SecurityTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(DescriptorRecord, FlattensOrRefuses) {
  const RecordCase& c = GetParam();
  p.hobs.add_raw(c.record);
  start();
  EXPECT_EQ(security::state.descriptors != nullptr, c.table);
  EXPECT_EQ(names().size(), c.descriptors);
}

// A record handed over as a configuration table is read only up to its own length.
TEST_P(DescriptorRecord, FromConfigurationTable) {
  const RecordCase& c = GetParam();
  std::vector<uint8_t> table = c.record;
  p.config_tables.install(fv_descriptor::kTableGuid, table.data());
  start();
  EXPECT_EQ(names().size(), c.descriptors);
}

// A slot is 8 bytes of header and then the payload, normally 8 + 40 = 48. A payload of 41 would
// need 49 and is refused, as is a slot size of 7, too small for the header alone. A length of 40 +
// 48 + 47 = 135 leaves the second slot one byte short, so one descriptor counts. A 16-byte payload
// holds just the GUID and the rest is zeroed; one of 56 is cut to 40.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptorRecord,
    ::testing::Values(RecordCase{"two_slots", kRecord, 2, true},
                      RecordCase{"header_only", descriptor_record({}), 0, true},
                      RecordCase{"bytes_after_last_slot_ignored", with_length(kRecord, 40 + 48 + 47), 1, true},
                      RecordCase{"slot_size_0", with_u32(kRecord, 32, 0), 0, false},
                      RecordCase{"slot_size_7", with_u32(kRecord, 32, 7), 0, false},
                      RecordCase{"payload_beyond_slot", with_u32(kRecord, 28, 41), 0, false},
                      RecordCase{"payload_0", with_u32(kRecord, 28, 0), 0, false},
                      RecordCase{"short_payload_zero_filled", descriptor_record({{kA, 0, 0, kTrusted}}, 48, 16), 1,
                                 true},
                      RecordCase{"long_payload_cut", descriptor_record({{kA, 0, 0, 0}}, 64, 56), 1, true},
                      RecordCase{"wide_slots", descriptor_record({{kA, 0, 0, 0}, {kB, 0, 0, 0}}, 100), 2, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A record whose length field is below its header is refused; it cannot be a HOB,
// so it comes as a configuration table.
TEST_F(DescriptorTable, RecordShorterThanHeader) {
  std::vector<uint8_t> table = with_length(kRecord, 39);
  p.config_tables.install(fv_descriptor::kTableGuid, table.data());
  start();
  EXPECT_EQ(security::state.descriptors, nullptr);
}

TEST_F(DescriptorTable, ShortPayloadHasNoTrustedAttribute) {
  // Only 36 of the 40 descriptor bytes are supplied. The trusted attribute lies in the missing
  // four, which are filled with zeros, so a short record cannot make a volume trusted.
  p.hobs.add_raw(descriptor_record({{kA, 0, 0, kTrusted}}, 48, 36));
  start();
  ASSERT_NE(security::find_descriptor_by_name(kA), nullptr);
  EXPECT_EQ(security::descriptor_attributes(security::find_descriptor_by_name(kA)), 0u);
}

TEST_F(DescriptorTable, Finds) {
  // The attributes 1, 2 and 3 differ so that a result shows which of the entries was found, which
  // the repeated name kA could not.
  p.hobs.add_raw(descriptor_record({{kA, 0x1000, 0x100, 1}, {kA, 0x5000, 0x100, 2}, {kB, 0x1080, 0x10, 3}}));
  start();
  // Both ends of a range belong to it: for base 0x1000 and length 0x100, 0x1000 and 0x1100 are
  // found while 0xFFF and 0x1101 are not.
  struct Case {
    UINT64 address;
    UINT32 attributes;  // 0: not found
  } cases[] = {{0xFFF, 0}, {0x1000, 1}, {0x1100, 1}, {0x1101, 0}, {0x5100, 2}, {0x5101, 0}, {0xFFFFFFFFFFFFFFFF, 0}};
  for (const Case& c : cases) {
    const UINT8* d = security::find_descriptor_by_address(c.address);
    EXPECT_EQ(d == nullptr ? 0u : security::descriptor_attributes(d), c.attributes) << c.address;
  }
  EXPECT_EQ(security::descriptor_attributes(security::find_descriptor_by_name(kA)), 1u);  // the first of two
  EXPECT_EQ(security::find_descriptor_by_name(guid(0xC)), nullptr);
  const UINT8* last = security::find_descriptor_by_name(kB);
  EXPECT_EQ(security::next_descriptor(last), nullptr);
  // 40 bytes past the last descriptor is the end of the array; stepping on from there must give
  // null as well and not read beyond it.
  EXPECT_EQ(security::next_descriptor(last + 40), nullptr);
}

TEST_F(DescriptorTable, AddressAtTopOfMemory) {
  // Base plus length does not fit into 64 bits: the sum wraps around to 0xFFFFFEFF, far below the
  // base. Comparing an address with that sum would miss the whole range, yet the topmost address
  // has to be found and the one just below the base must not be.
  p.hobs.add_raw(descriptor_record({{kA, 0xFFFFFFFFFFFFFF00ull, 0xFFFFFFFF, 1}}));
  start();
  EXPECT_NE(security::find_descriptor_by_address(0xFFFFFFFFFFFFFFFFull), nullptr);
  EXPECT_EQ(security::find_descriptor_by_address(0xFFFFFFFFFFFFFEFFull), nullptr);
}

}  // namespace
}  // namespace security_test
