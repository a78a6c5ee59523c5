// The launch road through the shipped quillon-boot-driver.efi: RequestLaunch with
// flags 0xC0, the stand-in application using the launch services, ReadyToBoot.
// The loaded image must leave exactly what the natively linked driver leaves.
#include <gtest/gtest.h>

#include "common/startup.h"
#include "launch/entry.h"
#include "sim/device_path_builder.h"
#include "sim/launch/load_option.h"
#include "sim/launch/road.h"
#include "sim/pe/runner.h"
#include "sim/platform.h"
#include "sim/text.h"
#include "tests/binary/child.h"
#include "tests/overstated_variable.h"

namespace {

// Walks one launch through start, request, application and ReadyToBoot, and turns what each phase
// leaves into text. Phases hides how driver code is entered: the native walk calls it directly in
// a child process, the loaded walk goes through the Runner, and walk itself is the same for both.
// The native text is made once for the suite, while the fixture gives each test a new platform,
// road, runner and image. The last two tests skip walk and drive the phases themselves, to look at
// the variables between them.
const std::string kImage = std::string(DXE_EFI_DIR) + "/quillon-boot-driver.efi";

std::string variables_text(sim::Platform& p) {
  std::string out;
  for (const auto& e : p.variables.entries())
    out += "\n" + sim::to_utf8(e.name) + " " + std::to_string(e.value.attributes) + " " +
           sim::hex(e.value.data.data(), e.value.data.size());
  return out;
}

// Calls, with pointer-valued details dropped (handles differ between processes).
std::string calls_text(sim::Platform& p) {
  std::string out;
  for (const sim::Call& c : p.calls.entries) {
    const bool pointer = c.service == "ConnectController" || c.service == "DisconnectController";
    out += "\n" + c.service + (pointer ? "" : " " + c.detail) + " " + sim::status_name(c.status);
  }
  // Emptying the log here makes the next call list just what was recorded since this one.
  p.calls.clear();
  return out;
}

// The two ways into driver code that walk needs: start runs the entry point and hands back the
// image handle, run executes a function that will call into the driver. Anything that reaches
// driver code has to pass through one of them, or the loaded walk would enter the image outside
// the Runner.
struct Phases {
  std::function<EFI_STATUS(EFI_HANDLE*)> start;
  std::function<void(const std::function<void()>&)> run;
};

// Walks the road and describes every phase.
std::string walk(sim::Platform& p, sim::LaunchRoad& road, const Phases& phases) {
  std::string out;
  EFI_HANDLE image = nullptr;
  out += "start " + sim::status_name(phases.start(&image)) + calls_text(p) + variables_text(p);
  EFI_STATUS request = EFI_NOT_STARTED;
  phases.run([&] { request = road.request(image, 1, 0xC0, 1); });
  out += "\nrequest " + sim::status_name(request) + calls_text(p) + variables_text(p);
  sim::LaunchRoad::Application app;
  phases.run([&] { app = road.run_application(); });
  out += "\napplication " + sim::status_name(app.disable) + " " + sim::status_name(app.restore) + " " +
         sim::status_name(app.display) + " active=" + std::to_string(app.active) + " flag=" + std::to_string(app.flag) +
         " graphics=" + std::to_string(road.gop.current()) + calls_text(p) + variables_text(p);
  phases.run([&] { p.signal_event_group(sim::kReadyToBootEventGroup); });
  out += "\nready_to_boot graphics=" + std::to_string(road.gop.current()) +
         " text=" + std::to_string(road.text.mode()) + " attribute=" + std::to_string(road.text.attribute()) +
         calls_text(p) + variables_text(p);
  out += "\ntokens";
  for (const sim::TokenWrite& w : road.pcd->writes)
    out += " " + std::to_string(w.token) + "=" + std::to_string(w.value);
  out += "\npool " + std::to_string(p.pool.outstanding());
  return out;
}

std::string walk_native() {
  return test_child::run([] {
    sim::Platform p;
    p.hobs.add_guid(startup::kSettleSkipHobGuid, {});
    sim::LaunchRoad road(p);
    return walk(p, road,
                {[&](EFI_HANDLE* h) { return p.start_driver(QuillonBootDriverEntry, h); },
                 [](const std::function<void()>& fn) { fn(); }});
  });
}

// The road's platform with the shipped image loaded.
class LaunchImage : public ::testing::Test {
 protected:
  // The native walk forks before this process has a platform.
  static void SetUpTestSuite() { native = walk_native(); }
  static inline std::string native;

  // A fatal failure here makes GoogleTest skip the test body, so the tests use runner and image
  // without checking them again.
  void SetUp() override {
    p.hobs.add_guid(startup::kSettleSkipHobGuid, {});
    std::string error;
    runner = sim::pe::Runner::create(p, &error);
    ASSERT_TRUE(runner) << error;
    image = runner->load(kImage, &error);
    ASSERT_NE(image, nullptr) << error;
  }
  // Declaration order matters: road is built from p, and members are destroyed in reverse, so
  // runner and road go before the platform they work on.
  sim::Platform p;
  sim::LaunchRoad road{p};
  std::unique_ptr<sim::pe::Runner> runner;
  const sim::pe::LoadedImage* image = nullptr;
};

TEST_F(LaunchImage, RoadOfOneLaunchAsNatively) {
  std::string problems;
  const std::string loaded = walk(p, road,
                                  {[&](EFI_HANDLE* h) {
                                     EFI_STATUS status = EFI_NOT_STARTED;
                                     const sim::pe::Outcome o = runner->start(*image, &status, h);
                                     if (!o.returned()) problems += "start: " + o.describe() + "\n";
                                     return status;
                                   },
                                   [&](const std::function<void()>& fn) {
                                     const sim::pe::Outcome o = runner->run(fn);
                                     if (!o.returned()) problems += o.describe() + "\n";
                                   }});
  EXPECT_EQ(problems, "");
  EXPECT_EQ(loaded, native);
  // What the road is for, seen from outside.
  EXPECT_NE(loaded.find("request EFI_SUCCESS"), std::string::npos) << loaded;
  EXPECT_NE(loaded.find("application EFI_SUCCESS EFI_SUCCESS EFI_SUCCESS active=1 flag=1 graphics=1"),
            std::string::npos)
      << loaded;
  EXPECT_NE(loaded.find("ready_to_boot graphics=0 text=1 attribute=15"), std::string::npos) << loaded;
  EXPECT_NE(loaded.find("tokens 559=1 565=800 566=600 560=80 561=25"), std::string::npos) << loaded;
  EXPECT_FALSE(p.variables.contains(u"SysPrep0000", EFI_GLOBAL_VARIABLE));
  EXPECT_FALSE(p.variables.contains(u"SysPrepOrder", EFI_GLOBAL_VARIABLE));
  EXPECT_FALSE(p.variables.contains(u"BootNext", EFI_GLOBAL_VARIABLE));
}

TEST_F(LaunchImage, TheOptionWrittenByTheImageIsTheOneMeant) {
  EFI_STATUS status = EFI_NOT_STARTED;
  EFI_HANDLE handle = nullptr;
  ASSERT_TRUE(runner->start(*image, &status, &handle).returned());
  ASSERT_EQ(status, EFI_SUCCESS);
  EFI_STATUS request = EFI_NOT_STARTED;
  // The test stops before ReadyToBoot, which removes the option and its order entry, as the test
  // above checks.
  ASSERT_TRUE(runner->run([&] { request = road.request(handle, 1, 0xC0, 1); }).returned());
  EXPECT_EQ(request, EFI_SUCCESS);
  auto option = p.variables.find(u"SysPrep0000", EFI_GLOBAL_VARIABLE);
  ASSERT_TRUE(option);
  EXPECT_EQ(option->attributes, 7u);
  EXPECT_EQ(option->data, sim::LaunchRoad::expected_option());
  // SysPrepOrder is a list of little-endian 16-bit option numbers, so two zero bytes are one entry
  // naming SysPrep0000.
  EXPECT_EQ(p.variables.find(u"SysPrepOrder", EFI_GLOBAL_VARIABLE)->data, (std::vector<uint8_t>{0, 0}));
}

// The shipped image keeps another tool's option that the store cannot give at the
// moment, in the request and at ReadyToBoot, and reads nothing past a buffer whose
// read overstates its size.
TEST_F(LaunchImage, AnOptionThatCannotBeReadSurvivesTheLaunch) {
  const std::vector<uint8_t> other = sim::load_option_bytes(1, u"Other tool", sim::PathBuilder().pci_root(0).end());
  p.variables.put(u"SysPrep0001", EFI_GLOBAL_VARIABLE, 7, other);
  p.variables.put(u"SysPrepOrder", EFI_GLOBAL_VARIABLE, 7, {1, 0});
  // Reads of SysPrep0001 now fail although the variable exists; the later call with EFI_SUCCESS
  // lifts this before ReadyToBoot.
  p.variables.fail_get(u"SysPrep0001", EFI_DEVICE_ERROR);
  EFI_STATUS status = EFI_NOT_STARTED;
  EFI_HANDLE handle = nullptr;
  ASSERT_TRUE(runner->start(*image, &status, &handle).returned());
  EFI_STATUS request = EFI_NOT_STARTED;
  ASSERT_TRUE(runner->run([&] { request = road.request(handle, 1, 0xC0, 1); }).returned());
  EXPECT_EQ(request, EFI_SUCCESS);
  // The new option 0x0000 goes in front and 0x0001 stays listed, although its contents could not
  // be read.
  EXPECT_EQ(p.variables.find(u"SysPrepOrder", EFI_GLOBAL_VARIABLE)->data, (std::vector<uint8_t>{0, 0, 1, 0}));
  p.variables.fail_get(u"SysPrep0001", EFI_SUCCESS);
  {
    test_support::OverstatedVariable overstated(p, u"SysPrep0001");
    ASSERT_TRUE(runner->run([&] { p.signal_event_group(sim::kReadyToBootEventGroup); }).returned());
    // Proves that the image met the overstated read; with a count of 0 the checks below would pass
    // without testing it.
    EXPECT_EQ(overstated.overstated(), 1u);
  }
  EXPECT_EQ(p.variables.find(u"SysPrepOrder", EFI_GLOBAL_VARIABLE)->data, (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(p.variables.find(u"SysPrep0001", EFI_GLOBAL_VARIABLE)->data, other);
  EXPECT_FALSE(p.variables.contains(u"SysPrep0000", EFI_GLOBAL_VARIABLE));
}

}  // namespace
