// The registry the areas plug into, one file per area (security_steps.cpp,
// hotplug_steps.cpp, launch_steps.cpp, ...), with no edit of the runner:
//
//   step kinds         "do": "start", "hotplug.get_padding", ...
//   platform sections  "platform": {"variables": [...], "hotplug": {...}}
//   report sections    what changed in a step (variables, calls, status codes, ...)
//
// A step or section is read in two phases: prepare (at load, from its JSON; any
// complaint is an InputError with its place, and nothing has run yet) and act
// (at run time, on the platform). See README-steps.md.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/uefi/base.h"
#include "tools/dxe-host/core/args.h"
#include "tools/dxe-host/core/json.h"
#include "tools/dxe-host/core/names.h"
#include "tools/dxe-host/core/run.h"

namespace dxe_host {

// What one step did, for the report.
struct StepResult {
  // The headline: "EFI_SUCCESS", "EFI_ACCESS_DENIED", "not built yet", "refused", ...
  std::string result;
  std::optional<EFI_STATUS> status;             // when the step called something that returned one
  std::vector<std::string> lines;               // details for people
  json::Value details = json::Value::object();  // the same for machines
  // A step that checks something sets this when the check fails: it counts as an
  // unmet expectation (exit code 1).
  bool failed = false;

  static StepResult of_status(EFI_STATUS status);
  static StepResult not_built(const std::string& why = "");
  static StepResult text(std::string result);
  StepResult& line(std::string text) {
    lines.push_back(std::move(text));
    return *this;
  }
  StepResult& detail(const std::string& key, json::Value value) {
    details.set(key, std::move(value));
    return *this;
  }
};

inline constexpr const char* kNotBuiltYet = "not built yet";

// A member a step kind or platform section takes, with a few words for
// `dxe-host help`: a plain name ("bus"), or {"bus", "the bus number, 0 to 255"}.
struct Member {
  std::string name;
  std::string about;
  Member(const char* member_name) : name(member_name) {}
  Member(std::string member_name) : name(std::move(member_name)) {}
  Member(std::string member_name, std::string what) : name(std::move(member_name)), about(std::move(what)) {}
};
std::vector<std::string> member_names(const std::vector<Member>& members);

using StepAction = std::function<StepResult(Run&)>;
// Reads the step's members (everything but "do", "note" and "expect") and returns
// what to do at run time. Call args.done() after reading, so typos are refused.
using StepPrepare = std::function<StepAction(const Args& args)>;

struct StepKind {
  std::string name;     // "start", "security.file_authentication", ...
  std::string summary;  // one line for `dxe-host help`
  StepPrepare prepare;
  // Optional: the members the kind takes. When given, an unknown member is
  // refused before prepare runs (so a misspelt member is named, not reported
  // as a missing one), and `dxe-host help` lists them.
  std::vector<Member> members = {};
};
bool register_step(StepKind kind);
const StepKind* find_step(const std::string& name);
std::vector<const StepKind*> all_steps();

// Areas whose steps and sections may appear in a scenario before the area is
// built: "hotplug.xyz" with no "hotplug.xyz" registered reports "not built yet"
// instead of being an error.
bool register_area(const std::string& area);
bool is_known_area(const std::string& area);

using PlatformAction = std::function<void(Run&)>;
// Receives the whole "platform" object and reads its own member from it
// (platform.object("hotplug"), platform.objects("variables"), ...), so a section
// may be an object, an array or a plain value.
using PlatformPrepare = std::function<PlatformAction(const Args& platform)>;
struct PlatformSection {
  std::string key;  // member of "platform": "variables", "hotplug", ...
  std::string summary;
  PlatformPrepare prepare;
  int order = 50;                    // set-up runs in this order (lower first), then by key
  std::vector<Member> members = {};  // for `dxe-host help`
};
bool register_platform_section(PlatformSection section);
const PlatformSection* find_platform_section(const std::string& key);
std::vector<const PlatformSection*> all_platform_sections();

// One block of a step's report: lines for people and a value for machines.
struct ReportSection {
  std::string name;  // "variables", "calls", ...
  std::vector<std::string> lines;
  json::Value value;  // null when there is nothing to say
  bool empty() const { return lines.empty() && value.is(json::Type::kNull); }
};

// Watches one kind of change around every step that runs.
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void before(Run& run) = 0;
  // Fills `out` with what changed since before(); leave it empty for nothing.
  virtual void after(Run& run, ReportSection& out) = 0;
};
struct ObserverKind {
  std::string name;
  int order = 50;  // report order (lower first)
  std::function<std::unique_ptr<Observer>()> make;
};
bool register_observer(ObserverKind kind);
std::vector<const ObserverKind*> all_observers();

// "handle#3", "event#2" for handles and events of the platform, so reports do not
// depend on where memory happened to be; otherwise "0x..." as it is.
std::string describe_pointer(Run& run, const void* pointer);
// The same over free text: every 0x... token that is a handle or event is named.
std::string name_pointers(Run& run, const std::string& text);

}  // namespace dxe_host

// Registration at static initialisation, one line per item in the area's file:
//   DXE_HOST_STEP(StepKind{"hotplug.get_padding", "asks ...", prepare_get_padding});
#define DXE_HOST_STEP(...) \
  static const bool DXE_HOST_CONCAT(dxe_host_step_, __LINE__) = ::dxe_host::register_step(__VA_ARGS__)
#define DXE_HOST_PLATFORM_SECTION(...) \
  static const bool DXE_HOST_CONCAT(dxe_host_section_, __LINE__) = ::dxe_host::register_platform_section(__VA_ARGS__)
#define DXE_HOST_OBSERVER(...) \
  static const bool DXE_HOST_CONCAT(dxe_host_observer_, __LINE__) = ::dxe_host::register_observer(__VA_ARGS__)
#define DXE_HOST_AREA(area) \
  static const bool DXE_HOST_CONCAT(dxe_host_area_, __LINE__) = ::dxe_host::register_area(area)
