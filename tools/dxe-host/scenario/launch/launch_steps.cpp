// The launch road's platform section and steps: "launch" sets up the platform
// of one launch (sim/launch/road.h), "launch.request_launch" calls RequestLaunch
// on the request protocol of quillon-boot-driver, and "launch.application" is
// the stand-in for the preparation application using the launch services.
#include <cstdio>
#include <memory>
#include <optional>

#include "common/uefi/quillon_launch.h"
#include "sim/launch/road.h"
#include "sim/text.h"
#include "tools/dxe-host/core/registry.h"

namespace dxe_host {
namespace {

// The launch road of the scenario, made by the "launch" platform section.
struct LaunchRoadState {
  std::unique_ptr<sim::LaunchRoad> road;
};
using Road = std::unique_ptr<sim::LaunchRoad>;
constexpr const char* kDriver = "quillon-boot-driver";

std::string hex_byte(uint64_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02llX", static_cast<unsigned long long>(value));
  return text;
}

PlatformAction prepare_launch_platform(const Args& platform) {
  const Args section = platform.object("launch");
  const uint64_t feature_flags = section.u64_or("feature_flags", 0xC0);
  if (feature_flags > 0xFF) section.fail_at("feature_flags", "is a byte (0 to 0xFF)");
  section.done();
  return [feature_flags](Run& run) {
    Road& road = run.state<LaunchRoadState>().road;
    road = std::make_unique<sim::LaunchRoad>(run.platform());
    road->feature.block[PLATFORM_FEATURE_FLAGS_OFFSET] = static_cast<uint8_t>(feature_flags);
  };
}

std::string order_text(Run& run) {
  const auto order = run.platform().variables.find(u"SysPrepOrder", EFI_GLOBAL_VARIABLE);
  if (!order) return "SysPrepOrder absent";
  std::string out = "SysPrepOrder:";
  for (size_t i = 0; i + 1 < order->data.size(); i += 2) {
    char number[8];
    std::snprintf(number, sizeof number, " %04X", order->data[i] | order->data[i + 1] << 8);
    out += number;
  }
  return out;
}

// The request protocol on the driver's image handle, else the first one published.
QUILLON_LAUNCH_REQUEST_PROTOCOL* request_protocol(Run& run) {
  if (const StartedDriver* driver = run.driver(kDriver))
    if (void* p = run.platform().protocols.find(driver->image_handle, QUILLON_LAUNCH_REQUEST_PROTOCOL_GUID))
      return static_cast<QUILLON_LAUNCH_REQUEST_PROTOCOL*>(p);
  return static_cast<QUILLON_LAUNCH_REQUEST_PROTOCOL*>(run.locate(QUILLON_LAUNCH_REQUEST_PROTOCOL_GUID));
}

uint8_t byte_of(const Args& args, const std::string& key, uint64_t fallback) {
  const uint64_t v = args.u64_or(key, fallback);
  if (v > 0xFF) args.fail_at(key, "is a byte (0 to 0xFF)");
  return static_cast<uint8_t>(v);
}

StepAction prepare_request_launch(const Args& args) {
  const uint64_t enabled = args.u64_or("launch_enabled", 1);
  const uint64_t reserved = args.u64_or("reserved", 0);
  const uint8_t flags = byte_of(args, "flags", 0xC0);
  const uint8_t application_flag = byte_of(args, "application_flag", 1);
  if (enabled > 0xFFFFFFFFu) args.fail_at("launch_enabled", "is a 32-bit number");
  args.done();
  return [=](Run& run) {
    QUILLON_LAUNCH_REQUEST_PROTOCOL* request = request_protocol(run);
    if (request == nullptr) {
      if (run.driver(kDriver) == nullptr)
        return StepResult::text("refused").line(std::string(kDriver) + " has not been started");
      return StepResult::of_status(EFI_NOT_FOUND);
    }
    const EFI_STATUS status =
        request->RequestLaunch(static_cast<UINT32>(enabled), static_cast<UINTN>(reserved), flags, application_flag);
    return StepResult::of_status(status)
        .line("RequestLaunch(" + std::to_string(enabled) + ", " + std::to_string(reserved) + ", " + hex_byte(flags) +
              ", " + hex_byte(application_flag) + ")")
        .line(order_text(run));
  };
}

StepAction prepare_is_launch_requested(const Args& args) {
  const uint8_t flags = byte_of(args, "flags", 0);
  args.done();
  return [flags](Run& run) {
    QUILLON_LAUNCH_REQUEST_PROTOCOL* request = request_protocol(run);
    if (request == nullptr) return StepResult::text("refused").line("no launch request protocol is published");
    const BOOLEAN answer = request->IsLaunchRequested(flags);
    return StepResult::text(answer == FALSE  ? "FALSE"
                            : answer == TRUE ? "TRUE"
                                             : std::to_string(answer))
        .line("IsLaunchRequested(" + hex_byte(flags) + ")")
        .detail("value", json::Value::number(answer));
  };
}

StepAction prepare_get_supported_flags(const Args& args) {
  if (args.has("mask") && args.value("mask").is(json::Type::kNull))
    args.fail_at("mask", "cannot be NULL: GetSupportedFlags writes through Mask and returns no status");
  const uint64_t mask = args.u64_or("mask", 0);
  if (mask > 0xFFFFFFFFu) args.fail_at("mask", "is a 32-bit number");
  args.done();
  return [mask](Run& run) {
    QUILLON_LAUNCH_REQUEST_PROTOCOL* request = request_protocol(run);
    if (request == nullptr) return StepResult::text("refused").line("no launch request protocol is published");
    UINT32 word = static_cast<UINT32>(mask);
    request->GetSupportedFlags(&word);
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", word);
    char before[16];
    std::snprintf(before, sizeof before, "0x%X", static_cast<unsigned>(mask));
    return StepResult::text(text)
        .line(std::string("GetSupportedFlags: ") + before + " became " + text)
        .detail("mask", json::Value::number(word));
  };
}

// The launch services instance "instance" (handle order), the latest by default.
QUILLON_LAUNCH_SERVICES_PROTOCOL* services_protocol(Run& run, std::optional<uint64_t> instance, std::string* why) {
  const auto handles = run.platform().protocols.handles_with(QUILLON_LAUNCH_SERVICES_PROTOCOL_GUID);
  if (handles.empty()) {
    *why = "no launch services protocol is published";
    return nullptr;
  }
  const size_t index = instance ? static_cast<size_t>(*instance) : handles.size() - 1;
  if (instance && *instance >= handles.size()) {
    *why = "only " + std::to_string(handles.size()) + " launch services instances are published";
    return nullptr;
  }
  return static_cast<QUILLON_LAUNCH_SERVICES_PROTOCOL*>(
      run.platform().protocols.find(handles[index], QUILLON_LAUNCH_SERVICES_PROTOCOL_GUID));
}

enum class ServiceMember { kIsActive, kGetApplicationFlag, kRestore, kDisable, kDisplay };

StepAction prepare_service(const Args& args, ServiceMember member) {
  std::optional<uint64_t> instance;
  if (args.has("instance")) instance = args.u64("instance");
  args.done();
  return [=](Run& run) {
    std::string why;
    QUILLON_LAUNCH_SERVICES_PROTOCOL* services = services_protocol(run, instance, &why);
    if (services == nullptr) return StepResult::text("refused").line(why);
    auto boolean = [](BOOLEAN b) {
      return StepResult::text(b == FALSE  ? "FALSE"
                              : b == TRUE ? "TRUE"
                                          : std::to_string(b))
          .detail("value", json::Value::number(b));
    };
    switch (member) {
      case ServiceMember::kIsActive: return boolean(services->IsActive());
      case ServiceMember::kGetApplicationFlag: return boolean(services->GetApplicationFlag());
      case ServiceMember::kRestore: return StepResult::of_status(services->RestoreConsoleInput());
      case ServiceMember::kDisable: return StepResult::of_status(services->DisableConsoleInput());
      case ServiceMember::kDisplay: return StepResult::of_status(services->SetApplicationDisplayMode());
    }
    return StepResult::text("refused");
  };
}

StepAction prepare_application(const Args& args) {
  args.done();
  return [](Run& run) {
    Road& road = run.state<LaunchRoadState>().road;
    if (!road) return StepResult::text("refused").line("the scenario has no \"launch\" platform section");
    const sim::LaunchRoad::Application app = road->run_application();
    if (!app.found) return StepResult::text("refused").line("no launch services protocol is published");
    EFI_STATUS first_error = EFI_SUCCESS;
    for (EFI_STATUS s : {app.disable, app.restore, app.display})
      if (EFI_ERROR(s) && first_error == EFI_SUCCESS) first_error = s;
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
    "launch",
    "the platform of one launch: application volume, console, a USB and a PS/2 keyboard, feature block, "
    "configuration database, ConIn, OsIndicationsSupported and BootNext (launch.* steps give each part alone)",
    prepare_launch_platform,
    40,
    {{"feature_flags", "byte 7 of the feature block (default 0xC0)"}}});
DXE_HOST_STEP(StepKind{"launch.request_launch",
                       "calls RequestLaunch",
                       prepare_request_launch,
                       {{"launch_enabled", "LaunchEnabled, 32 bits (default 1)"},
                        {"reserved", "Reserved, any UINTN (default 0)"},
                        {"flags", "Flags byte (default 0xC0)"},
                        {"application_flag", "ApplicationFlag byte (default 1)"}}});
DXE_HOST_STEP(StepKind{"launch.is_launch_requested",
                       "calls IsLaunchRequested; the result is TRUE or FALSE",
                       prepare_is_launch_requested,
                       {{"flags", "Flags byte (default 0)"}}});
DXE_HOST_STEP(StepKind{"launch.get_supported_flags",
                       "calls GetSupportedFlags; the result is the word after the call",
                       prepare_get_supported_flags,
                       {{"mask", "the word's value before the call (default 0)"}}});
DXE_HOST_STEP(StepKind{"launch.is_active",
                       "calls IsActive of the launch services",
                       [](const Args& a) { return prepare_service(a, ServiceMember::kIsActive); },
                       {{"instance", "which published instance, in handle order (default the latest)"}}});
DXE_HOST_STEP(StepKind{"launch.get_application_flag",
                       "calls GetApplicationFlag of the launch services",
                       [](const Args& a) { return prepare_service(a, ServiceMember::kGetApplicationFlag); },
                       {{"instance", "which published instance, in handle order (default the latest)"}}});
DXE_HOST_STEP(StepKind{"launch.restore_console_input",
                       "calls RestoreConsoleInput of the launch services",
                       [](const Args& a) { return prepare_service(a, ServiceMember::kRestore); },
                       {{"instance", "which published instance, in handle order (default the latest)"}}});
DXE_HOST_STEP(StepKind{"launch.disable_console_input",
                       "calls DisableConsoleInput of the launch services",
                       [](const Args& a) { return prepare_service(a, ServiceMember::kDisable); },
                       {{"instance", "which published instance, in handle order (default the latest)"}}});
DXE_HOST_STEP(StepKind{"launch.set_application_display_mode",
                       "calls SetApplicationDisplayMode of the launch services",
                       [](const Args& a) { return prepare_service(a, ServiceMember::kDisplay); },
                       {{"instance", "which published instance, in handle order (default the latest)"}}});
DXE_HOST_STEP(StepKind{
    "launch.application",
    "the preparation application: DisableConsoleInput, RestoreConsoleInput, SetApplicationDisplayMode",
    prepare_application,
    {}});

}  // namespace dxe_host
