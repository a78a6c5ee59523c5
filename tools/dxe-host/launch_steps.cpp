// The launch road's platform section and steps: "launch" sets up the platform
// of one launch (sim/launch/road.h), "launch.request_launch" calls RequestLaunch
// on the request protocol of quillon-boot-driver, and "launch.application" is
// the stand-in for the preparation application using the launch services.
#include <cstdio>
#include <memory>

#include "sim/launch/road.h"
#include "sim/text.h"
#include "tools/dxe-host/registry.h"

namespace dxe_host {
namespace {

using Road = std::unique_ptr<sim::LaunchRoad>;
// The platform section stores the road under this key and launch.application reads it back, so
// both must use the same key and the same Road type.
constexpr const char* kRoadKey = "launch.road";
constexpr const char* kDriver = "quillon-boot-driver";

// Pads to two digits, so 7 gives 0x07. The buffer has room for five digits; the callers pass
// values already limited to a byte.
std::string hex_byte(uint64_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02llX", static_cast<unsigned long long>(value));
  return text;
}

// The section is read and checked here, before the run; the returned action keeps only the checked
// flags and builds the road when it is executed.
PlatformAction prepare_launch_platform(const Args& platform) {
  const Args section = platform.object("launch");
  const uint64_t feature_flags = section.u64_or("feature_flags", 0xC0);
  if (feature_flags > 0xFF) section.fail_at("feature_flags", "is a byte (0 to 0xFF)");
  section.done();
  return [feature_flags](Run& run) {
    Road& road = run.state<Road>(kRoadKey);
    // Assigning a new road destroys one left from an earlier execution. The flags byte is written
    // afterwards because the block belongs to the road and exists only once that is built.
    road = std::make_unique<sim::LaunchRoad>(run.platform());
    road->feature.block[PLATFORM_FEATURE_FLAGS_OFFSET] = static_cast<uint8_t>(feature_flags);
  };
}

// Tells a missing variable ("SysPrepOrder absent") from an empty one, which gives "SysPrepOrder:"
// with no numbers.
std::string order_text(Run& run) {
  const auto order = run.platform().variables.find(u"SysPrepOrder", EFI_GLOBAL_VARIABLE);
  if (!order) return "SysPrepOrder absent";
  std::string out = "SysPrepOrder:";
  // Entries are 16-bit, low byte first: 01 00 0A 00 prints " 0001 000A". Writing the bound as i +
  // 1 skips an odd last byte and, unlike size() - 1, does not wrap when the data is empty.
  for (size_t i = 0; i + 1 < order->data.size(); i += 2) {
    char number[8];
    // The shift binds tighter than the OR, so bytes 34 12 combine to 1234.
    std::snprintf(number, sizeof number, " %04X", order->data[i] | order->data[i + 1] << 8);
    out += number;
  }
  return out;
}

StepAction prepare_request_launch(const Args& args) {
  const uint64_t enabled = args.u64_or("launch_enabled", 1);
  const uint64_t flags = args.u64_or("flags", 0xC0);
  const uint64_t application_flag = args.u64_or("application_flag", 1);
  if (enabled > 0xFFFFFFFFu) args.fail_at("launch_enabled", "is a 32-bit number");
  if (flags > 0xFF) args.fail_at("flags", "is a byte (0 to 0xFF)");
  if (application_flag > 0xFF) args.fail_at("application_flag", "is a byte (0 to 0xFF)");
  args.done();
  return [=](Run& run) {
    Road& road = run.state<Road>(kRoadKey);
    if (!road) return StepResult::text("refused").line("the scenario has no \"launch\" platform section");
    const StartedDriver* driver = run.driver(kDriver);
    if (driver == nullptr) return StepResult::text("refused").line(std::string(kDriver) + " has not been started");
    const EFI_STATUS status = road->request(driver->image_handle, static_cast<UINT32>(enabled),
                                            static_cast<UINT8>(flags), static_cast<UINT8>(application_flag));
    return StepResult::of_status(status)
        .line("RequestLaunch(" + std::to_string(enabled) + ", 0, " + hex_byte(flags) + ", " +
              hex_byte(application_flag) + ")")
        .line(order_text(run));
  };
}

StepAction prepare_application(const Args& args) {
  args.done();
  return [](Run& run) {
    Road& road = run.state<Road>(kRoadKey);
    // The pointer is empty unless the platform section's action has filled it, so this step
    // depends on a "launch" section having been applied.
    if (!road) return StepResult::text("refused").line("the scenario has no \"launch\" platform section");
    // The service calls happen inside run_application(); what follows only turns its record into a
    // report. If no services were found, the statuses are not reported.
    const sim::LaunchRoad::Application app = road->run_application();
    if (!app.found) return StepResult::text("refused").line("no launch services protocol is published");
    EFI_STATUS first_error = EFI_SUCCESS;
    // The step's status is the earliest error in the order disable, restore, display. If disable
    // succeeds, restore gives EFI_DEVICE_ERROR and display EFI_UNSUPPORTED, the result is
    // EFI_DEVICE_ERROR; the others stay visible in the lines and details. Warnings do not count,
    // since EFI_ERROR is false for them.
    for (EFI_STATUS s : {app.disable, app.restore, app.display})
      if (EFI_ERROR(s) && first_error == EFI_SUCCESS) first_error = s;
    // A reference to the road's own device, so the mode number printed below is the one in force
    // after the application ran.
    const auto& gop = road->gop;
    return StepResult::of_status(first_error)
        .line(std::string("IsActive: ") + (app.active ? "TRUE" : "FALSE") +
              ", GetApplicationFlag: " + (app.flag ? "TRUE" : "FALSE"))
        .line("DisableConsoleInput: " + sim::status_name(app.disable))
        .line("RestoreConsoleInput: " + sim::status_name(app.restore))
        .line("SetApplicationDisplayMode: " + sim::status_name(app.display) + " (graphics mode " +
              std::to_string(gop.current()) + ")")
        .detail("disable", json::Value::string(sim::status_name(app.disable)))
        .detail("restore", json::Value::string(sim::status_name(app.restore)))
        .detail("display", json::Value::string(sim::status_name(app.display)));
  };
}

}  // namespace

DXE_HOST_PLATFORM_SECTION(PlatformSection{
    "launch", "{\"feature_flags\": n}: the platform of one launch (application volume, console, keyboards, feature block)",
    prepare_launch_platform, 40});
DXE_HOST_STEP(StepKind{"launch.request_launch",
                       "calls RequestLaunch (\"launch_enabled\" 1, \"flags\" 0xC0, \"application_flag\" 1)",
                       prepare_request_launch, {"launch_enabled", "flags", "application_flag"}});
DXE_HOST_STEP(StepKind{"launch.application",
                       "the preparation application: DisableConsoleInput, RestoreConsoleInput, SetApplicationDisplayMode",
                       prepare_application, {}});

}  // namespace dxe_host
