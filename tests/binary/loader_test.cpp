// The loader on small hand-assembled images: relocations, trapped instructions,
// the physical windows, the halt watchdog and faults reported with their offset.
#include <gtest/gtest.h>

#include "sim/pe/runner.h"
#include "sim/platform.h"
#include "tests/binary/test_image.h"

namespace {

using sim::pe::Outcome;

class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    runner = sim::pe::Runner::create(p, &error, options());
    ASSERT_NE(runner, nullptr) << error;
  }
  virtual sim::pe::RunnerOptions options() { return {}; }

  const sim::pe::LoadedImage* load(const std::vector<uint8_t>& file) {
    std::string error;
    const sim::pe::LoadedImage* image = runner->load("test.efi", file, &error);
    EXPECT_NE(image, nullptr) << error;
    return image;
  }

  // Calls the image's entry with (first, second) and returns the outcome.
  Outcome call(const sim::pe::LoadedImage& image, uint64_t first, uint64_t second = 0) {
    EFI_IMAGE_ENTRY_POINT entry = image.entry();
    return runner->run(
        [&] { result = entry(reinterpret_cast<EFI_HANDLE>(first), reinterpret_cast<EFI_SYSTEM_TABLE*>(second)); });
  }

  sim::Platform p;
  std::unique_ptr<sim::pe::Runner> runner;
  uint64_t result = 0;
};

TEST_F(Loader, AppliesDir64RelocationsAtAnyAddress) {
  test_image::Spec s;
  // mov rax, [rip + (0x2000 - 0x1007)]; mov rax, [rax]; ret
  s.code = {0x48, 0x8B, 0x05, 0xF9, 0x0F, 0x00, 0x00, 0x48, 0x8B, 0x00, 0xC3};
  s.data.resize(16);
  test_image::put64(s.data, 0, test_image::kImageBase + test_image::kDataRva + 8);  // points at the next field
  test_image::put64(s.data, 8, 0x1234);
  s.dir64 = {test_image::kDataRva};
  const auto* image = load(test_image::build(s));
  ASSERT_NE(image, nullptr);
  EXPECT_NE(reinterpret_cast<uint64_t>(image->base()), test_image::kImageBase);
  EXPECT_TRUE(call(*image, 0).returned());
  EXPECT_EQ(result, 0x1234u);
}

TEST_F(Loader, AnImageWithoutRelocationsRunsOnlyAtItsPreferredAddress) {
  // mov eax, 9; ret, with the relocations-stripped flag and a base of its own.
  std::vector<uint8_t> file = test_image::with_code({0xB8, 0x09, 0x00, 0x00, 0x00, 0xC3});
  constexpr uint64_t kBase = 0x5F3A00000000ull;
  test_image::put16(file, test_image::kPeOffset + 22, 0x2023);
  test_image::put64(file, test_image::kOptionalOffset + 24, kBase);
  const auto* image = load(file);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(reinterpret_cast<uint64_t>(image->base()), kBase);
  EXPECT_TRUE(call(*image, 0).returned());
  EXPECT_EQ(result, 9u);
  std::string error;
  EXPECT_EQ(runner->load("again.efi", file, &error), nullptr);
  EXPECT_NE(error.find("again.efi: its relocations are stripped and its preferred address is taken"), std::string::npos)
      << error;
}

TEST_F(Loader, SectionsGetTheirProtection) {
  test_image::Spec s;
  s.code = {0xC3};
  s.data = {1, 2, 3, 4};
  const auto* image = load(test_image::build(s));
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(image->in_code(reinterpret_cast<uint64_t>(image->base()) + test_image::kCodeRva));
  EXPECT_FALSE(image->in_code(reinterpret_cast<uint64_t>(image->base()) + test_image::kDataRva));
  // Code may not be written: a store into .text is a fault at its offset.
  // mov byte [rcx], 0; ret
  const auto* writer = load(test_image::with_code({0xC6, 0x01, 0x00, 0xC3}));
  const Outcome o = call(*writer, reinterpret_cast<uint64_t>(writer->base()) + test_image::kCodeRva);
  ASSERT_TRUE(o.faulted());
  EXPECT_EQ(o.offset, test_image::kCodeRva);
  EXPECT_NE(o.what.find("page fault writing"), std::string::npos) << o.what;
}

TEST_F(Loader, PortReadsComeFromTheSimulatedTimer) {
  // mov dx, 0x1808; in eax, dx; ret
  const auto* image = load(test_image::with_code({0x66, 0xBA, 0x08, 0x18, 0xED, 0xC3}));
  p.hardware.timer_count = 0xABCDEF;
  ASSERT_TRUE(call(*image, 0).returned());
  EXPECT_EQ(result, 0xABCDEFu);
  ASSERT_TRUE(call(*image, 0).returned());
  EXPECT_EQ(result, 0xABCDF0u);
  EXPECT_EQ(p.hardware.port_reads, (std::vector<uint16_t>{0x1808, 0x1808}));
}

struct PortCase {
  const char* name;
  std::vector<uint8_t> code;
  uint64_t rax_before;
  uint64_t expected;
  uint16_t port;
};
void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class PortForms : public Loader, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortForms, WidthsAndPortForms) {
  const PortCase& c = GetParam();
  // mov rax, imm64; <in>; ret
  std::vector<uint8_t> code = {0x48, 0xB8};
  for (int i = 0; i < 8; ++i) code.push_back(static_cast<uint8_t>(c.rax_before >> (8 * i)));
  code.insert(code.end(), c.code.begin(), c.code.end());
  code.push_back(0xC3);
  const auto* image = load(test_image::with_code(code));
  p.hardware.timer_count = 0x123456;
  ASSERT_TRUE(call(*image, 0).returned());
  EXPECT_EQ(result, c.expected);
  EXPECT_EQ(p.hardware.port_reads, std::vector<uint16_t>{c.port});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortForms,
    ::testing::Values(
        // mov dx, 0x1808 then the instruction
        PortCase{"eax_dx_clears_upper", {0x66, 0xBA, 0x08, 0x18, 0xED}, 0xFFFFFFFF00000000ull, 0x123456, 0x1808},
        PortCase{"ax_dx_keeps_upper",
                 {0x66, 0xBA, 0x08, 0x18, 0x66, 0xED},
                 0x1111111111110000ull,
                 0x1111111111113456ull,
                 0x1808},
        PortCase{
            "al_dx_keeps_upper", {0x66, 0xBA, 0x08, 0x18, 0xEC}, 0x2222222222222200ull, 0x2222222222222256ull, 0x1808},
        PortCase{"other_port_reads_all_ones", {0xE5, 0x80}, 0, 0xFFFFFFFFull, 0x80},
        PortCase{"rex_prefix_ignored", {0x66, 0xBA, 0x08, 0x18, 0x48, 0xED}, 0, 0x123456, 0x1808}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Loader, CliStiKeepTheVirtualFlagAndTheSavedFlagsShowIt) {
  // pushfq; cli; pop rax; ret  -> the flags before cli; interrupts now off
  const auto* save = load(test_image::with_code({0x9C, 0xFA, 0x58, 0xC3}));
  // sti; ret
  const auto* enable = load(test_image::with_code({0xFB, 0xC3}));
  for (bool initially : {true, false}) {
    p.hardware.interrupts = initially;
    ASSERT_TRUE(call(*save, 0).returned());
    EXPECT_EQ((result >> 9) & 1, initially ? 1u : 0u);
    EXPECT_FALSE(p.hardware.interrupts);
    ASSERT_TRUE(call(*enable, 0).returned());
    EXPECT_TRUE(p.hardware.interrupts);
  }
  EXPECT_EQ(p.hardware.interrupt_changes, 4u);
}

TEST_F(Loader, PhysicalWindowsShowPopulatedBytesAndAllOnesElsewhere) {
  p.hardware.map_physical(0xC0008000, {0x86, 0x80, 0x1E, 0xA1});
  p.hardware.map_physical(0xFD2A0FFE, {0x11, 0x22, 0x33, 0x44});  // across a page boundary
  // mov eax, [rcx]; ret
  const auto* image = load(test_image::with_code({0x8B, 0x01, 0xC3}));
  struct Read {
    uint64_t address;
    uint64_t expected;
  };
  for (const Read& r : {Read{0xC0008000, 0xA11E8086}, Read{0xC0009000, 0xFFFFFFFF}, Read{0xDFFFFFFC, 0xFFFFFFFF},
                        Read{0xFD2A0FFE, 0x44332211}, Read{0xD0000000, 0xFFFFFFFF}}) {
    ASSERT_TRUE(call(*image, r.address).returned()) << std::hex << r.address;
    EXPECT_EQ(result, r.expected) << std::hex << r.address;
  }
  // Regions that change between runs are shown anew; removed ones read all ones.
  p.hardware.clear_physical();
  p.hardware.map_physical(0xC0009000, {0x01, 0x02, 0x03, 0x04});
  ASSERT_TRUE(call(*image, 0xC0008000).returned());
  EXPECT_EQ(result, 0xFFFFFFFFu);
  ASSERT_TRUE(call(*image, 0xC0009000).returned());
  EXPECT_EQ(result, 0x04030201u);
}

TEST_F(Loader, RegionsAnywhereAreClippedToTheWindows) {
  // A scenario may place bytes at any address: across a window's edge, or in the
  // last page of the address space (whose page walk once wrapped around forever).
  p.hardware.map_physical(0xBFFFFFFE, {0x11, 0x22, 0x33, 0x44});
  p.hardware.map_physical(0xFDFFFFFE, {0x55, 0x66, 0x77, 0x88});
  p.hardware.map_physical(0xFFFFFFFFFFFFF000ull, {0x99});
  p.hardware.map_physical(0xFFFFFFFFFFFFFFFEull, {0xAA, 0xBB});
  // mov eax, [rcx]; ret
  const auto* image = load(test_image::with_code({0x8B, 0x01, 0xC3}));
  struct Read {
    uint64_t address;
    uint64_t expected;
  };
  for (const Read& r : {Read{0xC0000000, 0xFFFF4433}, Read{0xFDFFFFFC, 0x6655FFFF}, Read{0xC0001000, 0xFFFFFFFF}}) {
    ASSERT_TRUE(call(*image, r.address).returned()) << std::hex << r.address;
    EXPECT_EQ(result, r.expected) << std::hex << r.address;
  }
}

TEST_F(Loader, TheWindowsAreReadOnly) {
  // mov dword [rcx], 0; ret
  const auto* image = load(test_image::with_code({0xC7, 0x01, 0x00, 0x00, 0x00, 0x00, 0xC3}));
  const Outcome o = call(*image, 0xC0000000);
  ASSERT_TRUE(o.faulted());
  EXPECT_NE(o.what.find("read-only"), std::string::npos) << o.what;
}

TEST_F(Loader, HaltLoopEndsTheRunAsPlatformHalted) {
  // xor eax, eax; pause; jmp back to the pause
  const auto* image = load(test_image::with_code({0x31, 0xC0, 0xF3, 0x90, 0xEB, 0xFC}));
  const Outcome o = call(*image, 0);
  EXPECT_TRUE(o.halted());
  EXPECT_EQ(o.describe(), "platform halted");
  EXPECT_TRUE(p.hardware.halted);
  EXPECT_GE(o.offset, test_image::kCodeRva + 2);
  // The runner is usable after a halt.
  const auto* ret = load(test_image::with_code({0xB8, 0x07, 0x00, 0x00, 0x00, 0xC3}));
  EXPECT_TRUE(call(*ret, 0).returned());
  EXPECT_EQ(result, 7u);
}

TEST_F(Loader, HltHaltsToo) {
  const auto* image = load(test_image::with_code({0xFA, 0xF4, 0xC3}));  // cli; hlt
  EXPECT_TRUE(call(*image, 0).halted());
}

TEST_F(Loader, APauseLoopWithAnExitIsNoHalt) {
  // mov ecx, 200000; l: pause; dec ecx; jnz l; mov eax, 1; ret
  const auto* image = load(test_image::with_code(
      {0xB9, 0x40, 0x0D, 0x03, 0x00, 0xF3, 0x90, 0xFF, 0xC9, 0x75, 0xFA, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3}));
  for (int i = 0; i < 5; ++i) {
    const Outcome o = call(*image, 0);
    ASSERT_TRUE(o.returned()) << o.describe();
    EXPECT_EQ(result, 1u);
  }
  EXPECT_FALSE(p.hardware.halted);
}

struct FaultCase {
  const char* name;
  std::vector<uint8_t> code;
  uint64_t argument;
  uint64_t offset;  // in the image
  const char* what;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public Loader, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, ReportedWithTheirOffsetInTheImage) {
  const FaultCase& c = GetParam();
  const auto* image = load(test_image::with_code(c.code));
  const Outcome o = call(*image, c.argument);
  ASSERT_TRUE(o.faulted()) << o.describe();
  EXPECT_EQ(o.image, "test.efi");
  EXPECT_EQ(o.offset, c.offset);
  EXPECT_NE(o.what.find(c.what), std::string::npos) << o.what;
  EXPECT_NE(o.describe().find("test.efi+0x"), std::string::npos) << o.describe();
  // The run ended cleanly: the next one works.
  const auto* ret = load(test_image::with_code({0x31, 0xC0, 0xC3}));
  EXPECT_TRUE(call(*ret, 0).returned());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Faults,
    ::testing::Values(
        // nop; mov al, [rcx]
        FaultCase{"read_of_unmapped_memory", {0x90, 0x8A, 0x01, 0xC3}, 0x10, 0x1001, "page fault reading 0x10"},
        FaultCase{"invalid_instruction", {0x90, 0x90, 0x0F, 0x0B}, 0, 0x1002, "invalid instruction"},
        FaultCase{"division_by_zero", {0x31, 0xC9, 0xF7, 0xF1, 0xC3}, 0, 0x1002, "division by zero"},
        FaultCase{"breakpoint", {0x90, 0xCC, 0xC3}, 0, 0x1001, "breakpoint"},
        FaultCase{"port_write", {0xEE, 0xC3}, 0, 0x1000, "privileged or invalid instruction (EE C3)"},
        // call rcx: the fault lands outside the image; the caller is blamed.
        FaultCase{"call_to_nowhere", {0xFF, 0xD1, 0xC3}, 0x10, 0x1002, "call to 0x10, which is not code"}),
    [](const auto& info) { return std::string(info.param.name); });

class StuckImage : public Loader {
 protected:
  sim::pe::RunnerOptions options() override {
    sim::pe::RunnerOptions o;
    o.stuck_limit_ms = 50;
    return o;
  }
};

TEST_F(StuckImage, AnImageThatNeverReturnsIsEndedByTheWatchdog) {
  // l: dec rcx; jnz l  (rcx = -1: practically forever)
  const auto* image = load(test_image::with_code({0x48, 0xFF, 0xC9, 0x75, 0xFB, 0xC3}));
  const Outcome o = call(*image, ~0ull);
  ASSERT_TRUE(o.faulted());
  EXPECT_NE(o.what.find("watchdog"), std::string::npos) << o.what;
  EXPECT_FALSE(p.hardware.halted);
}

TEST(LoaderSetUp, OneRunnerAtATime) {
  sim::Platform p;
  std::string error;
  auto first = sim::pe::Runner::create(p, &error);
  ASSERT_NE(first, nullptr) << error;
  EXPECT_EQ(sim::pe::Runner::create(p, &error), nullptr);
  EXPECT_NE(error.find("another"), std::string::npos);
}

}  // namespace

namespace {

// Image code reached outside Runner::run that halts ends the process with a
// message rather than spinning for ever.
TEST(LoaderOutsideARun, AHaltEndsTheProcessWithAMessage) {
  EXPECT_DEATH(
      {
        sim::Platform p;
        std::string error;
        auto runner = sim::pe::Runner::create(p, &error);
        const sim::pe::LoadedImage* image =
            runner->load("halt.efi", test_image::with_code({0xF3, 0x90, 0xEB, 0xFC}), &error);
        image->entry()(nullptr, nullptr);
      },
      "platform halted outside a guarded run");
}

}  // namespace
