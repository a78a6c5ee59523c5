// The fault sweep's own judges: a load option's form, and the pool blocks that
// nothing the drivers keep points at.
#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "tests/shell.h"
#include "tools/dxe-host/core/run.h"
#include "tools/fault-sweep/checks.h"
#include "tools/fault-sweep/secure_boot_cases.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Attributes, FilePathListLength, "A\0", then the path, then optional data.
Bytes option(uint16_t path_length, const Bytes& path, const Bytes& tail = {}) {
  // The length is stored low byte first, so 24 becomes 24, 0. It is taken from the caller, not
  // from path.size(), so that a case can state a length that disagrees with the bytes. These ten
  // bytes come before the path.
  Bytes b = {1, 0, 0, 0, static_cast<uint8_t>(path_length), static_cast<uint8_t>(path_length >> 8), 'A', 0, 0, 0};
  b.insert(b.end(), path.begin(), path.end());
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// Bytes 2 and 3 of a device path node hold its length, low byte first and header included: 4 for
// the end node, and 20 for the file node, which is 4 header bytes plus 16 of data.
const Bytes kEnd = {0x7F, 0xFF, 4, 0};
const Bytes kFileNode = {0x04, 0x06, 20, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

struct OptionCase {
  const char* name;
  Bytes data;
  const char* problem;  // "" when well formed
};
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class LoadOptionForm : public ::testing::TestWithParam<OptionCase> {};

TEST_P(LoadOptionForm, IsJudgedInsideTheVariable) {
  EXPECT_EQ(fault_sweep::load_option_problem(GetParam().data), GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadOptionForm,
    ::testing::Values(OptionCase{"well_formed", option(24, concat(kFileNode, kEnd), {9, 9}), ""},
                      OptionCase{"end_only", option(4, kEnd), ""},
                      OptionCase{"short", Bytes{1, 0, 0, 0, 4, 0}, "shorter than an EFI_LOAD_OPTION"},
                      OptionCase{"description_unterminated", Bytes{1, 0, 0, 0, 4, 0, 'A', 0, 'B', 0},
                                 "its description has no NUL inside the variable"},
                      OptionCase{"path_length_past_the_end", option(28, concat(kFileNode, kEnd)),
                                 "its FilePathListLength 28 does not fit"},
                      OptionCase{"path_length_under_a_node", option(2, concat(kFileNode, kEnd)),
                                 "its FilePathListLength 2 does not fit"},
                      OptionCase{"node_past_the_list", option(8, concat(kFileNode, kEnd)),
                                 "a device path node runs past FilePathListLength"},
                      OptionCase{"no_end_node", option(20, kFileNode), "the file path list has no end node"},
                      OptionCase{"end_before_the_length", option(24, concat(kEnd, kFileNode)),
                                 "the file path list ends before FilePathListLength"}),
    [](const auto& info) { return std::string(info.param.name); });

// Module state of a "driver": this test's own data, scanned like the linked drivers'
// (volatile: every store must reach memory, as a driver's does before it returns).
void* volatile g_kept = nullptr;

// The local variables hold all three addresses throughout, yet the test expects them not to count:
// only module data, other reachable blocks and published tables keep a block.
TEST(UnreachableBlocks, AreThoseNothingKeptPointsAt) {
  dxe_host::Options options;
  options.mode = dxe_host::Mode::kNative;
  dxe_host::Run run(options);
  EFI_BOOT_SERVICES* bs = run.platform().boot_services();
  void* kept = nullptr;
  void* chained = nullptr;
  void* lost = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 16, &kept), EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &chained), EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePool(EfiRuntimeServicesData, 24, &lost), EFI_SUCCESS);
  g_kept = kept;
  static_cast<void**>(kept)[0] = chained;  // reachable only through another block
  // AllocatePool does not promise cleared memory, so the second pointer slot of the 16-byte block
  // is written too; a leftover value there could look like a reference.
  static_cast<void**>(kept)[1] = nullptr;
  // Only the third allocation is reported: 24 bytes, and type 6 is EfiRuntimeServicesData.
  EXPECT_EQ(fault_sweep::unreachable_blocks(run), std::vector<std::string>{"#3 (24 bytes, type 6)"});
  // A published table is kept.
  ASSERT_EQ(bs->InstallConfigurationTable(&EFI_GLOBAL_VARIABLE, lost), EFI_SUCCESS);
  EXPECT_TRUE(fault_sweep::unreachable_blocks(run).empty());
  // Clearing the one root loses two blocks: the first still points at the second, but nothing
  // reaches the first any more. The third stays held by the configuration table.
  g_kept = nullptr;
  EXPECT_EQ(fault_sweep::unreachable_blocks(run).size(), 2u);
  (void)bs->InstallConfigurationTable(&EFI_GLOBAL_VARIABLE, nullptr);
  // The table entry is taken out before this loop, so that it does not point at freed memory.
  for (void* p : {kept, chained, lost}) (void)bs->FreePool(p);
}

// The dual-signed cases carry both signatures, in order, as sbsigntool reads them.
TEST(SecureBootCases, DualSignedImagesCarryBothSignatures) {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/fault-sweep-cases-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::vector<std::string> scenarios =
      fault_sweep::write_secure_boot_cases(DXE_SOURCE_DIR "/scenarios/secure-boot", dir + "/cases");
  EXPECT_EQ(scenarios.size(), 8u);
  struct Dual {
    const char* file;
    const char* first;
    const char* second;
  };
  // The same two signers appear in both files in opposite order, so a writer that ignored the
  // order would fail one of them.
  for (const Dual& d : {Dual{"dual-accepted-first.efi", "/CN=Test Signer", "/CN=Second Test Signer"},
                        Dual{"dual-revoked-first.efi", "/CN=Second Test Signer", "/CN=Test Signer"}}) {
    std::string out, err;
    ASSERT_EQ(test_shell::command("sbverify --list '" + dir + "/cases/" + d.file + "'", &out, &err), 0) << err;
    // This heading splits the listing: the first subject must stand before it, and the second is
    // searched for from here on. The newline after each subject keeps a longer name from matching.
    const size_t second = out.find("signature 2");
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_NE(out.find(std::string("subject: ") + d.first + "\n"), std::string::npos) << out;
    EXPECT_LT(out.find(std::string("subject: ") + d.first + "\n"), second) << out;
    EXPECT_NE(out.find(std::string("subject: ") + d.second + "\n", second), std::string::npos) << out;
  }
  std::string ignored;
  (void)test_shell::command("rm -rf '" + dir + "'", &ignored, &ignored);
}

}  // namespace
