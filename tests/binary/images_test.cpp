// The three shipped images start through the loader and run the settle delay on
// the trapped timer port, making exactly the port reads and interrupt changes the
// native build makes; the skip HOB suppresses them; quillon-boot-driver refuses
// an old system table.
#include <gtest/gtest.h>

#include "common/startup.h"
#include "hotplug/entry.h"
#include "launch/entry.h"
#include "security/entry.h"
#include "sim/pe/runner.h"
#include "sim/platform.h"
#include "sim/text.h"
#include "tests/binary/child.h"

namespace {

// Crosses three drivers with six settings and runs each pair twice: start_native calls the linked
// entry point in a child process, start_loaded runs the .efi file in this one. Both prepare their
// platform with set_up and describe the result with fingerprint, so comparing two strings compares
// the builds. The native run has to come first, before the test process makes its own Platform.
// The test then checks the loaded run's platform directly, so two builds that were wrong in the
// same way would still fail.
struct Driver {
  const char* name;
  EFI_IMAGE_ENTRY_POINT native;
};
void PrintTo(const Driver& d, std::ostream* os) { *os << d.name; }

const Driver kDrivers[] = {{"image-security-driver", ImageSecurityDriverEntry},
                           {"hotplug-padding-driver", HotplugPaddingDriverEntry},
                           {"quillon-boot-driver", QuillonBootDriverEntry}};

// Driver::name is also the stem of the image file and part of the test name, so a row of kDrivers
// has to match a file in DXE_EFI_DIR.
std::string image_path(const Driver& d) { return std::string(DXE_EFI_DIR) + "/" + d.name + ".efi"; }

struct Setting {
  const char* name;
  uint32_t timer_start;
  uint32_t timer_step;
  bool interrupts;
  bool skip_hob;
  uint32_t revision;
};
void PrintTo(const Setting& c, std::ostream* os) { *os << c.name; }

// Has to run before the driver starts, because the entry point itself consults the timer, the
// revision and the HOB.
void set_up(sim::Platform& p, const Setting& s) {
  p.hardware.timer_count = s.timer_start;
  p.hardware.timer_step = s.timer_step;
  p.hardware.interrupts = s.interrupts;
  p.system_table()->Hdr.Revision = s.revision;
  if (s.skip_hob) p.hobs.add_guid(startup::kSettleSkipHobGuid, {});
}

// What a start leaves that both builds must agree on.
std::string fingerprint(sim::Platform& p, EFI_STATUS status) {
  std::string out = sim::status_name(status) + " interrupts=" + (p.hardware.interrupts ? "on" : "off") +
                    " changes=" + std::to_string(p.hardware.interrupt_changes) + " reads:";
  // Runs of the same port, in order: "365x6152".
  for (size_t i = 0; i < p.hardware.port_reads.size();) {
    size_t j = i;
    while (j < p.hardware.port_reads.size() && p.hardware.port_reads[j] == p.hardware.port_reads[i]) ++j;
    out += " " + std::to_string(j - i) + "x" + std::to_string(p.hardware.port_reads[i]);
    i = j;
  }
  for (const sim::Call& c : p.calls.entries)
    out += "\n" + c.service + " " + c.detail + " " + sim::status_name(c.status);
  return out;
}

std::string start_native(const Driver& d, const Setting& s) {
  return test_child::run([&] {
    sim::Platform p;
    set_up(p, s);
    const EFI_STATUS status = p.start_driver(d.native);
    return fingerprint(p, status);
  });
}

// The caller owns the platform because the test inspects it afterwards. A failure is returned as
// text that cannot equal a native fingerprint, so the comparison fails and prints the reason.
std::string start_loaded(const Driver& d, const Setting& s, sim::Platform& p) {
  set_up(p, s);
  std::string error;
  auto runner = sim::pe::Runner::create(p, &error);
  if (!runner) return "no runner: " + error;
  const sim::pe::LoadedImage* image = runner->load(image_path(d), &error);
  if (!image) return "not loaded: " + error;
  EFI_STATUS status = 0;
  const sim::pe::Outcome o = runner->start(*image, &status);
  // Without a normal return, status still holds the 0 set above, which would read as EFI_SUCCESS.
  if (!o.returned()) return o.describe();
  return fingerprint(p, status);
}

class Images : public ::testing::TestWithParam<std::tuple<Driver, Setting>> {};

TEST_P(Images, StartThroughTheLoaderAsNatively) {
  const auto& [driver, setting] = GetParam();
  const std::string native = start_native(driver, setting);  // before this process has a platform
  sim::Platform p;
  const std::string loaded = start_loaded(driver, setting, p);
  EXPECT_EQ(loaded, native);
  const bool refused = std::string(driver.name) == "quillon-boot-driver" && setting.revision < 0x20000;
  if (setting.skip_hob || refused) {
    EXPECT_TRUE(p.hardware.port_reads.empty());
    EXPECT_EQ(p.hardware.interrupt_changes, 0u);
  } else {
    // At least 364 ticks between the first read and the last.
    ASSERT_GE(p.hardware.port_reads.size(), 2u);
    // N reads span N - 1 steps: step 1 needs 365 reads, step 3 needs 123 (122 * 3 = 366) and step
    // 7 needs 53 (52 * 7 = 364). The assertion above keeps the unsigned subtraction from wrapping.
    EXPECT_GE((p.hardware.port_reads.size() - 1) * setting.timer_step, 364u);
    EXPECT_EQ(p.hardware.interrupt_changes, setting.interrupts ? 2u : 1u);
  }
  EXPECT_EQ(p.hardware.interrupts, setting.interrupts);
  EXPECT_NE(loaded.find(refused ? "EFI_INCOMPATIBLE_VERSION" : "EFI_SUCCESS"), std::string::npos) << loaded;
}

const Setting kSettings[] = {
    {"from_zero", 0, 1, true, false, 0x20046},
    {"interrupts_off", 100, 1, false, false, 0x20046},
    {"across_the_wrap", 0xFFFFF0, 3, true, false, 0x20046},
    {"skip_hob", 0, 1, true, true, 0x20046},
    {"revision_1_10", 0, 1, true, false, 0x1000A},
    {"revision_2_0", 0, 7, true, false, 0x20000},
};

INSTANTIATE_TEST_SUITE_P(Cases, Images,
                         ::testing::Combine(::testing::ValuesIn(kDrivers), ::testing::ValuesIn(kSettings)),
                         [](const auto& info) {
                           std::string name =
                               std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
