// The simulated configuration table, variable store and pool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/uefi/fv_descriptor_table.h"
#include "sim/platform.h"
#include "sim/text.h"
#include "tests/special_files.h"

namespace {

constexpr EFI_GUID kTable = fv_descriptor::kTableGuid;
constexpr EFI_GUID kOtherTable = {0x6683D10C, 0xCF6E, 0x4914, {0xB5, 0xB4, 0xAB, 0x8E, 0xD7, 0x37, 0x0E, 0xD7}};
constexpr EFI_GUID kVendor = {0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};

// ---------------------------------------------------------------------------
// Configuration tables.

void* table_in_system_table(sim::Platform& p, const EFI_GUID& guid) {
  // Fetches the table on each call, so the entry count and array pointer are the current ones
  // after an install or a removal.
  const EFI_SYSTEM_TABLE* st = p.system_table();
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i)
    if (guid_equal(st->ConfigurationTable[i].VendorGuid, guid)) return st->ConfigurationTable[i].VendorTable;
  // Null means no entry. Installing a null table deletes the entry, so the result cannot be
  // confused with an installed null.
  return nullptr;
}

TEST(ConfigTables, InstallReplaceDelete) {
  sim::Platform p;
  EFI_BOOT_SERVICES* bs = p.boot_services();
  int first = 1, second = 2, other = 3;
  // Later counts are relative to this one, so the test does not depend on how many tables a new
  // platform starts with. Across the steps the count goes before + 2, before + 2 and before + 1.
  const UINTN before = p.system_table()->NumberOfTableEntries;
  ASSERT_EQ(bs->InstallConfigurationTable(&kTable, &first), EFI_SUCCESS);
  ASSERT_EQ(bs->InstallConfigurationTable(&kOtherTable, &other), EFI_SUCCESS);
  EXPECT_EQ(p.system_table()->NumberOfTableEntries, before + 2);
  EXPECT_EQ(table_in_system_table(p, kTable), &first);

  ASSERT_EQ(bs->InstallConfigurationTable(&kTable, &second), EFI_SUCCESS);  // replace in place
  EXPECT_EQ(p.system_table()->NumberOfTableEntries, before + 2);
  EXPECT_EQ(table_in_system_table(p, kTable), &second);

  ASSERT_EQ(bs->InstallConfigurationTable(&kTable, nullptr), EFI_SUCCESS);  // delete
  EXPECT_EQ(table_in_system_table(p, kTable), nullptr);
  // The removed entry was installed first, so this shows that taking it out leaves the later one
  // reachable.
  EXPECT_EQ(table_in_system_table(p, kOtherTable), &other);
  EXPECT_EQ(p.system_table()->NumberOfTableEntries, before + 1);
  // A null table means delete, and there is nothing left to delete. The call log must show that
  // same status.
  EXPECT_EQ(bs->InstallConfigurationTable(&kTable, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(p.calls.entries.back().status, EFI_NOT_FOUND);
  EXPECT_EQ(bs->InstallConfigurationTable(nullptr, &first), EFI_INVALID_PARAMETER);
}

TEST(ConfigTables, InstallSignalsTheGroupOfItsGuid) {
  sim::Platform p;
  EFI_BOOT_SERVICES* bs = p.boot_services();
  struct Count {
    // A static member of a local struct gives the test a function that fits the notify pointer.
    // The counter comes in through the context.
    static void EFIAPI notify(EFI_EVENT, void* context) { ++*static_cast<int*>(context); }
  };
  int count = 0;
  EFI_EVENT e = nullptr;
  // The table's GUID serves as the event group, so installing a table under that GUID signals the
  // event without any further registration.
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Count::notify, &count, &kTable, &e), EFI_SUCCESS);
  int table = 0;
  // Another GUID belongs to another group, so the count must still be 0 afterwards.
  bs->InstallConfigurationTable(&kOtherTable, &table);
  EXPECT_EQ(count, 0);
  bs->InstallConfigurationTable(&kTable, &table);
  EXPECT_EQ(count, 1);
}

// ---------------------------------------------------------------------------
// Variables, through the runtime services.

struct Variables : ::testing::Test {
  sim::Platform p;
  EFI_RUNTIME_SERVICES* rt = p.runtime_services();
  static constexpr UINT32 kNvBsRt =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
};

TEST_F(Variables, TooSmallReportsTheNeededSizeAndAttributes) {
  const uint8_t data[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(rt->SetVariable(u"SysPrepOrder", &EFI_GLOBAL_VARIABLE, kNvBsRt, sizeof data, data), EFI_SUCCESS);
  // Size 0 with a null buffer is a size query. It fails with EFI_BUFFER_TOO_SMALL but still fills
  // in the size, here 5, and the attributes.
  UINTN size = 0;
  UINT32 attributes = 0;
  EXPECT_EQ(rt->GetVariable(u"SysPrepOrder", &EFI_GLOBAL_VARIABLE, &attributes, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof data);
  EXPECT_EQ(attributes, kNvBsRt);
  // One byte too short for the 5 bytes stored. The 0xEE filling makes a partial copy visible, as
  // the stored data starts with 1.
  uint8_t small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  size = sizeof small;
  EXPECT_EQ(rt->GetVariable(u"SysPrepOrder", &EFI_GLOBAL_VARIABLE, nullptr, &size, small), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof data);
  EXPECT_EQ(small[0], 0xEE);  // nothing written

  // Larger than needed, so size must shrink from 8 to the 5 bytes really stored, and the
  // comparison below uses only that many.
  uint8_t out[8] = {};
  size = sizeof out;
  attributes = 0;
  ASSERT_EQ(rt->GetVariable(u"SysPrepOrder", &EFI_GLOBAL_VARIABLE, &attributes, &size, out), EFI_SUCCESS);
  EXPECT_EQ(size, sizeof data);
  EXPECT_EQ(std::vector<uint8_t>(out, out + size), std::vector<uint8_t>(data, data + sizeof data));
  // Same name, other vendor: a different variable.
  EXPECT_EQ(rt->GetVariable(u"SysPrepOrder", &kVendor, nullptr, &size, out), EFI_NOT_FOUND);
}

TEST_F(Variables, Deletion) {
  const uint8_t data[] = {9};
  ASSERT_EQ(rt->SetVariable(u"BootNext", &EFI_GLOBAL_VARIABLE, kNvBsRt, 1, data), EFI_SUCCESS);
  // A null data pointer is accepted here because a deletion reads no data.
  EXPECT_EQ(rt->SetVariable(u"BootNext", &EFI_GLOBAL_VARIABLE, 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(p.variables.contains(u"BootNext", EFI_GLOBAL_VARIABLE));
  // The second deletion finds no variable and says so, where the first one succeeded.
  EXPECT_EQ(rt->SetVariable(u"BootNext", &EFI_GLOBAL_VARIABLE, 0, 0, nullptr), EFI_NOT_FOUND);
  // Size 0 with attributes deletes too, and so do attributes 0 with data.
  ASSERT_EQ(rt->SetVariable(u"BootNext", &EFI_GLOBAL_VARIABLE, kNvBsRt, 1, data), EFI_SUCCESS);
  // The variable is created again before each way of deleting it; otherwise the call would report
  // EFI_NOT_FOUND and prove nothing.
  EXPECT_EQ(rt->SetVariable(u"BootNext", &EFI_GLOBAL_VARIABLE, kNvBsRt, 0, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(p.variables.contains(u"BootNext", EFI_GLOBAL_VARIABLE));
  ASSERT_EQ(rt->SetVariable(u"BootNext", &EFI_GLOBAL_VARIABLE, kNvBsRt, 1, data), EFI_SUCCESS);
  EXPECT_EQ(rt->SetVariable(u"BootNext", &EFI_GLOBAL_VARIABLE, 0, 1, data), EFI_SUCCESS);
  EXPECT_FALSE(p.variables.contains(u"BootNext", EFI_GLOBAL_VARIABLE));
}

TEST_F(Variables, AttributeMismatchAndBadAttributes) {
  const uint8_t data[] = {1};
  const uint8_t other[] = {2};
  ASSERT_EQ(rt->SetVariable(u"ConIn", &EFI_GLOBAL_VARIABLE, kNvBsRt, 1, data), EFI_SUCCESS);
  EXPECT_EQ(rt->SetVariable(u"ConIn", &EFI_GLOBAL_VARIABLE, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                            1, other),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(p.variables.find(u"ConIn", EFI_GLOBAL_VARIABLE)->data, std::vector<uint8_t>{1});
  // Runtime access without boot-service access is refused.
  EXPECT_EQ(rt->SetVariable(u"X", &kVendor, EFI_VARIABLE_RUNTIME_ACCESS, 1, data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->SetVariable(u"", &kVendor, kNvBsRt, 1, data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->SetVariable(u"X", &kVendor, kNvBsRt, 1, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(Variables, InjectedFailures) {
  const uint8_t data[] = {1};
  // Puts the variable straight into the store without going through SetVariable, so the setup does
  // not depend on the service under test.
  p.variables.put(u"Setup", kVendor, 7, {1, 2});
  // Injected failures are chosen by variable name and by direction: this one affects reads of
  // Setup, the next one writes of SysPrep0000.
  p.variables.fail_get(u"Setup", EFI_DEVICE_ERROR);
  p.variables.fail_set(u"SysPrep0000", EFI_OUT_OF_RESOURCES);
  UINTN size = 0;
  EXPECT_EQ(rt->GetVariable(u"Setup", &kVendor, nullptr, &size, nullptr), EFI_DEVICE_ERROR);
  EXPECT_EQ(rt->SetVariable(u"SysPrep0000", &EFI_GLOBAL_VARIABLE, kNvBsRt, 1, data), EFI_OUT_OF_RESOURCES);
  // Passing EFI_SUCCESS removes the injected failure. The read then gives its ordinary answer, too
  // small, because 2 bytes are stored and size is 0.
  p.variables.fail_get(u"Setup", EFI_SUCCESS);
  EXPECT_EQ(rt->GetVariable(u"Setup", &kVendor, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
}

// Creates a new, uniquely named directory that the calling test has to remove.
std::string temp_dir() {
  // A writable array, because mkdtemp replaces the X characters in place. The pointer it returns
  // leads into this array, so the name is copied into a string before the function ends.
  char pattern[] = "/tmp/dxe-vars-XXXXXX";
  const char* dir = mkdtemp(pattern);
  EXPECT_NE(dir, nullptr);
  return dir == nullptr ? "" : dir;
}

// A file that cannot be opened gives an empty vector, so a missing file shows up as a mismatch
// with the expected bytes. The stream buffer iterators copy bytes as they are, without skipping
// white space.
std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(VariableFiles, DumpAndLoadRoundTrip) {
  const std::string dir = temp_dir();
  std::vector<sim::Variables::Entry> written;
  {
    sim::Platform p;
    p.variables.put(u"SecureBoot", EFI_GLOBAL_VARIABLE, 6, {1});
    p.variables.put(u"SysPrep000A", EFI_GLOBAL_VARIABLE, 7, {0x0B, 0, 0, 0, 4, 0});
    p.variables.put(u"PchSetup", kVendor, 3, {});
    p.variables.put(u"Caf\u00E9\u20AC", kVendor, 7, {2});  // efivarfs names are UTF-8
    std::string error;
    ASSERT_TRUE(p.variables.dump_directory(dir, &error)) << error;
    written = p.variables.entries();
  }
  // efivarfs names: Name-guid, the GUID in lower case; the file is the attributes then the data.
  const std::string secure_boot = dir + "/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";
  EXPECT_EQ(file_bytes(secure_boot), (std::vector<uint8_t>{6, 0, 0, 0, 1}));
  EXPECT_EQ(file_bytes(dir + "/PchSetup-d719b2cb-3d3a-4596-a3bc-dad00e67656f"), (std::vector<uint8_t>{3, 0, 0, 0}));
  EXPECT_EQ(file_bytes(dir + "/Caf\xC3\xA9\xE2\x82\xAC-d719b2cb-3d3a-4596-a3bc-dad00e67656f"),
            (std::vector<uint8_t>{7, 0, 0, 0, 2}));

  sim::Platform q;
  std::string error;
  ASSERT_TRUE(q.variables.load_directory(dir, &error)) << error;
  const auto loaded = q.variables.entries();
  ASSERT_EQ(loaded.size(), written.size());
  for (size_t i = 0; i < loaded.size(); ++i) {
    EXPECT_EQ(loaded[i].name, written[i].name);
    EXPECT_TRUE(guid_equal(loaded[i].guid, written[i].guid));
    EXPECT_EQ(loaded[i].value.attributes, written[i].value.attributes);
    EXPECT_EQ(loaded[i].value.data, written[i].value.data);
  }
  std::filesystem::remove_all(dir);
}

TEST(VariableFiles, RefusesNamesThatAreNotFileNames) {
  const std::string dir = temp_dir();
  sim::Platform p;
  // Joined to the directory, this name would lead one level up into /tmp. The dump must refuse it,
  // and the check below looks at exactly that place.
  p.variables.put(u"../escape", kVendor, 7, {1});
  std::string error;
  EXPECT_FALSE(p.variables.dump_directory(dir, &error));
  EXPECT_NE(error.find("not a file name"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("/tmp/escape-d719b2cb-3d3a-4596-a3bc-dad00e67656f"));
  std::filesystem::remove_all(dir);
}

TEST(VariableFiles, LoadRejectsMalformedFiles) {
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::vector<uint8_t>>>{
           {"NoGuidHere", {7, 0, 0, 0}},
           {"Short-8be4df61-93ca-11d2-aa0d-00e098032b8c", {7, 0}},
       }) {
    const std::string dir = temp_dir();
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    sim::Platform p;
    std::string error;
    EXPECT_FALSE(p.variables.load_directory(dir, &error)) << name;
    EXPECT_NE(error.find(name), std::string::npos) << error;
    std::filesystem::remove_all(dir);
  }
}

// A file the folder holds that is not a variable file is refused with its name and
// the reason before anything is read: never read without a bound (an endless
// device), blocked on (a FIFO), or left to throw (a folder).
TEST(VariableFiles, LoadRefusesFoldersAndSpecialFilesByName) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"folder", [](const std::string& path) { std::filesystem::create_directory(path); },
       "a folder, not a regular file"},
  };
  for (const test_support::SpecialFile& f : test_support::special_files())
    cases.push_back({f.name, [&f](const std::string& path) { ASSERT_TRUE(f.make(path)); }, f.reason});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = temp_dir();
    const std::string file = dir + "/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";
    c.make(file);
    sim::Platform p;
    std::string error;
    EXPECT_FALSE(p.variables.load_directory(dir, &error));
    EXPECT_NE(error.find(file), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_TRUE(p.variables.entries().empty());
    std::filesystem::remove_all(dir);
  }
}

// ---------------------------------------------------------------------------
// Pool.

TEST(Pool, AccountsByType) {
  sim::Platform p;
  EFI_BOOT_SERVICES* bs = p.boot_services();
  void* a = nullptr;
  void* b = nullptr;
  void* c = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 16, &a), EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &b), EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePool(EfiRuntimeServicesData, 100, &c), EFI_SUCCESS);
  EXPECT_EQ(p.pool.outstanding(), 3u);
  EXPECT_EQ(p.pool.outstanding(EfiBootServicesData), 2u);
  EXPECT_EQ(p.pool.outstanding(EfiRuntimeServicesData), 1u);
  // The sum of the sizes asked for, 16 + 8 + 100, without any overhead of the pool.
  EXPECT_EQ(p.pool.outstanding_bytes(), 124u);
  // The range ends exactly at the block's end, 90 + 10 = 100, and counts as inside. One byte more
  // reaches 101 and falls outside.
  EXPECT_TRUE(p.pool.contains(static_cast<uint8_t*>(c) + 90, 10));
  EXPECT_FALSE(p.pool.contains(static_cast<uint8_t*>(c) + 90, 11));
  EXPECT_EQ(bs->FreePool(b), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(a), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(c), EFI_SUCCESS);
  EXPECT_EQ(p.pool.outstanding(), 0u);
  EXPECT_EQ(p.pool.frees(), 3u);
  // EfiMaxMemoryType is the limit of the enumeration, not a type that can be allocated.
  EXPECT_EQ(bs->AllocatePool(EfiMaxMemoryType, 8, &a), EFI_INVALID_PARAMETER);
}

TEST(Pool, FailsTheNthAllocationOnly) {
  sim::Platform p;
  EFI_BOOT_SERVICES* bs = p.boot_services();
  // Starting with null marks the slot of the failed allocation, which the clean-up loop then
  // skips.
  std::vector<void*> blocks(4, nullptr);
  // Counts from this call on: the first two allocations succeed, the third fails, and the fourth
  // succeeds again because the failure is used up.
  p.pool.fail_nth(3);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 1, &blocks[0]), EFI_SUCCESS);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 1, &blocks[1]), EFI_SUCCESS);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 1, &blocks[2]), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 1, &blocks[3]), EFI_SUCCESS);
  // Unlike fail_nth, this is a switch that stays on until it is turned off again.
  p.pool.fail_all(true);
  void* extra = nullptr;
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 1, &extra), EFI_OUT_OF_RESOURCES);
  p.pool.fail_all(false);
  for (void* block : blocks)
    if (block != nullptr) bs->FreePool(block);
  EXPECT_EQ(p.pool.outstanding(), 0u);
}

TEST(Pool, LeakReportListsLiveBlocksOldestFirst) {
  sim::Platform p;
  EFI_BOOT_SERVICES* bs = p.boot_services();
  void* a = nullptr;
  void* b = nullptr;
  void* c = nullptr;
  bs->AllocatePool(EfiBootServicesData, 24, &a);
  bs->AllocatePool(EfiRuntimeServicesData, 8, &b);
  bs->AllocatePool(EfiBootServicesData, 4, &c);
  bs->FreePool(a);
  // Type 6 is EfiRuntimeServicesData and type 4 is EfiBootServicesData. The numbers after # count
  // allocations, and freeing the first block does not renumber the others, so the list starts at
  // #2.
  EXPECT_EQ(p.pool.report(), "2 blocks: 8 bytes type 6 #2, 4 bytes type 4 #3");
  // Freeing what is not a live block fails (and says so on stderr).
  EXPECT_EQ(bs->FreePool(a), EFI_INVALID_PARAMETER);
  // The refused free above left the accounting alone, so releasing these two brings the report
  // down to zero blocks.
  bs->FreePool(b);
  bs->FreePool(c);
  EXPECT_EQ(p.pool.report(), "0 blocks");
}

}  // namespace

// The store keeps what changed since begin_changes(), each variable once with
// its value before its first change, whichever way it changed.
TEST(VariableChanges, EachChangedVariableOnceWithItsFirstValue) {
  sim::Platform p;
  EFI_RUNTIME_SERVICES* rt = p.runtime_services();
  const EFI_GUID& g = EFI_GLOBAL_VARIABLE;
  p.variables.put(u"Kept", g, 7, {1});
  p.variables.put(u"Changed", g, 7, {1});
  p.variables.put(u"Deleted", g, 7, {1});
  p.variables.put(u"Rewritten", g, 7, {1});
  p.variables.begin_changes();
  const uint8_t two = 2, one = 1;
  ASSERT_EQ(rt->SetVariable(u"Changed", &g, 7, 1, &two), EFI_SUCCESS);
  ASSERT_EQ(rt->SetVariable(u"Changed", &g, 7, 1, &one), EFI_SUCCESS);  // back, but changed once
  ASSERT_EQ(rt->SetVariable(u"Deleted", &g, 0, 0, nullptr), EFI_SUCCESS);
  ASSERT_EQ(rt->SetVariable(u"Added", &g, 7, 1, &two), EFI_SUCCESS);
  ASSERT_EQ(rt->SetVariable(u"Rewritten", &g, 7, 1, &one), EFI_SUCCESS);  // the same bytes
  ASSERT_EQ(rt->SetVariable(u"Missing", &g, 0, 0, nullptr), EFI_NOT_FOUND);
  p.variables.put(u"Put", g, 6, {3});
  p.variables.erase(u"Kept", g);
  p.variables.erase(u"NeverThere", g);
  std::map<std::string, std::string> seen;
  for (const auto& [key, change] : p.variables.changes())
    seen[sim::to_utf8(key.first)] =
        change.before ? sim::hex(change.before->data.data(), change.before->data.size()) : "none";
  EXPECT_EQ(seen, (std::map<std::string, std::string>{{"Added", "none"},
                                                      {"Changed", "01"},
                                                      {"Deleted", "01"},
                                                      {"Kept", "01"},
                                                      {"Put", "none"},
                                                      {"Rewritten", "01"}}));
  p.variables.begin_changes();
  EXPECT_TRUE(p.variables.changes().empty());
}
