// Fault injection in dxe-host: the "fault" section and the fault.arm/disarm steps
// fail the platform's services, the loaded images and --native meet the same
// failure and give the same report, and the "faults" section says which
// injection fired in which step.
#include <gtest/gtest.h>

#include "tests/binary/child.h"
#include "tools/dxe-host/core/json.h"
#include "tools/dxe-host/scenario/boot.h"
#include "tools/dxe-host/scenario/scenario.h"

namespace {

using dxe_host::json::Value;

// The default scenario with a "fault" section, read as if it stood beside it
// (its files are named relative to scenarios/).
std::string default_with_fault(const Value& fault) {
  // The copy keeps the members in their order in the default file. The fault goes in only when the
  // loop meets "platform", so the default scenario must have that member.
  Value scenario = dxe_host::json::parse_file(DXE_SOURCE_DIR "/scenarios/default.json");
  Value copy = Value::object();
  for (const auto& [key, member] : scenario.members()) {
    if (key != "platform") {
      copy.set(key, member);
      continue;
    }
    Value platform = member;
    platform.set("fault", fault);
    copy.set(key, platform);
  }
  return dxe_host::json::write(copy);
}

// Boots the scenario text inside test_child::run and hands back the rendered report, so that tests
// can compare modes as plain strings. Mode and images_dir are set before parsing because
// parse_scenario and run_boot both receive them. The text comes from memory; the path beside it
// only gives the scenario a place under scenarios/.
std::string report_of(const std::string& text, dxe_host::Mode mode) {
  return test_child::run([&] {
    dxe_host::BootOptions options;
    options.run.mode = mode;
    options.run.images_dir = DXE_EFI_DIR;
    const dxe_host::Scenario s =
        dxe_host::parse_scenario(text, DXE_SOURCE_DIR "/scenarios/with-fault.json", options.run);
    return dxe_host::render_text(dxe_host::run_boot(s, options));
  });
}

struct Arming {
  const char* name;
  const char* fault;  // the section
  const char* fired;  // a line the report must hold
};
void PrintTo(const Arming& c, std::ostream* os) { *os << c.name; }

class FaultSection : public ::testing::TestWithParam<Arming> {};

// The two checks need each other: equal reports alone would also come from a fault that fired in
// neither mode. Looking for the fired line in the native report is enough, since the comparison
// above it covers the loaded one.
TEST_P(FaultSection, FailsTheSameCallThroughTheLoaderAndNatively) {
  const std::string text = default_with_fault(dxe_host::json::parse(GetParam().fault, "fault"));
  const std::string loaded = report_of(text, dxe_host::Mode::kLoader);
  const std::string native = report_of(text, dxe_host::Mode::kNative);
  EXPECT_EQ(loaded, native);
  EXPECT_NE(native.find(GetParam().fired), std::string::npos) << native;
}

INSTANTIATE_TEST_SUITE_P(
    Points, FaultSection,
    ::testing::Values(Arming{"read_section", R"({"kind": "ReadSection", "status": "EFI_DEVICE_ERROR"})",
                             "ReadSection call 1 ("},
                      Arming{"signature_operation",
                             R"({"kind": "VerifySignedData", "operation": 1, "nth": 1, "status": "EFI_ABORTED"})",
                             "bytes signed) failed with EFI_ABORTED"},
                      Arming{"digest", R"([{"kind": "DigestRanges", "nth": 2, "status": "0x8000000000000007"}])",
                             "DigestRanges call 2 (8 ranges) failed with EFI_DEVICE_ERROR"},
                      Arming{"variable", R"({"kind": "GetVariable", "nth": 3})", "GetVariable call 3 ("}),
    [](const auto& info) { return std::string(info.param.name); });

// The count starts at the arming step, hence "from now" in the report. The third step gives
// neither nth nor status and must show the defaults, call 1 and EFI_DEVICE_ERROR. A disarm with a
// kind names that point; one without a kind clears them all.
TEST(FaultSteps, ArmAndDisarmBetweenSteps) {
  const std::string text = R"({"steps": [
    {"do": "fault.arm", "kind": "AllocatePool", "nth": 2, "status": "EFI_OUT_OF_RESOURCES"},
    {"do": "fault.disarm", "kind": "AllocatePool"},
    {"do": "fault.arm", "kind": "LocateProtocol"},
    {"do": "fault.disarm"}]})";
  const std::string report = report_of(text, dxe_host::Mode::kNative);
  EXPECT_NE(report.find("AllocatePool: call 2 from now fails with EFI_OUT_OF_RESOURCES"), std::string::npos) << report;
  EXPECT_NE(report.find("AllocatePool disarmed"), std::string::npos) << report;
  EXPECT_NE(report.find("LocateProtocol: call 1 from now fails with EFI_DEVICE_ERROR"), std::string::npos) << report;
  EXPECT_NE(report.find("every injection point disarmed"), std::string::npos) << report;
}

// Here the text is a whole scenario, not just the fault section, so that the faulty member can
// stand in the platform or in a step.
struct BadFault {
  const char* name;
  const char* text;
  const char* message;  // found in the error
};
void PrintTo(const BadFault& c, std::ostream* os) { *os << c.name; }

class FaultErrors : public ::testing::TestWithParam<BadFault> {};

TEST_P(FaultErrors, AreRefusedAtTheirPlace) {
  dxe_host::Options options;
  try {
    // Parsing alone must refuse the text; nothing is booted. The next line is reached only when no
    // exception was thrown.
    dxe_host::parse_scenario(GetParam().text, "s.json", options);
    FAIL() << "accepted";
  } catch (const dxe_host::InputError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultErrors,
    ::testing::Values(
        BadFault{
            "unknown_kind", R"({"platform": {"fault": {"kind": "GetVariables"}}, "steps": []})",
            "s.json:1:33: the scenario: \"platform\": \"fault\": \"kind\" names no injection point: \"GetVariables\""},
        BadFault{"nth_zero", R"({"steps": [{"do": "fault.arm", "kind": "SetVariable", "nth": 0}]})",
                 "\"nth\" must be 1 or more"},
        BadFault{"operation_elsewhere", R"({"steps": [{"do": "fault.arm", "kind": "GetVariable", "operation": 1}]})",
                 "\"operation\" is for kind VerifySignedData only"},
        BadFault{"operation_too_large",
                 R"({"steps": [{"do": "fault.arm", "kind": "VerifySignedData", "operation": 256}]})",
                 "\"operation\" must be 0 to 255"},
        BadFault{"unknown_status",
                 R"({"steps": [{"do": "fault.arm", "kind": "HandleProtocol", "status": "EFI_OOPS"}]})",
                 "\"status\" \"EFI_OOPS\" names no status"},
        BadFault{"typo", R"({"steps": [{"do": "fault.arm", "kind": "HandleProtocol", "nht": 2}]})",
                 "unknown member \"nht\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
