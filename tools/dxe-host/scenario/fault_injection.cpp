// Fault injection in a scenario: the "fault" platform section arms failures before
// the first step, the steps fault.arm and fault.disarm change them between steps,
// and the "faults" report section says which injection fired in which step. The
// services of the simulated platform fail, not the drivers, so the loaded images
// and --native meet the same failure.
//
//   "platform": {"fault": [{"kind": "GetVariable", "nth": 3, "status": "EFI_DEVICE_ERROR"}]}
//   {"do": "fault.arm", "kind": "VerifySignedData", "operation": 1, "nth": 1, "status": "EFI_ABORTED"}
#include "sim/text.h"
#include "tools/dxe-host/core/registry.h"

namespace dxe_host {
namespace {

struct Arming {
  sim::FaultPoint point;
  unsigned long long nth;
  EFI_STATUS status;
  int operation;
};

std::string kind_list() {
  std::string out;
  for (sim::FaultPoint p : sim::kAllFaultPoints)
    out += (out.empty() ? "" : ", ") + std::string(sim::fault_point_name(p));
  return out;
}

sim::FaultPoint read_kind(const Args& args) {
  const std::string kind = args.string("kind");
  const auto point = sim::fault_point_named(kind);
  if (!point) args.fail_at("kind", "names no injection point: \"" + kind + "\" (" + kind_list() + ")");
  return *point;
}

// A status name ("EFI_DEVICE_ERROR") or any raw value (a number or "0x...").
EFI_STATUS read_status(const Args& args, EFI_STATUS fallback) {
  if (!args.has("status")) return fallback;
  const json::Value& v = args.value("status");
  if (v.is(json::Type::kString) && v.text().rfind("EFI_", 0) == 0) {
    for (UINTN code = 0; code < 64; ++code) {
      for (EFI_STATUS s : {static_cast<EFI_STATUS>(code | EFI_ERROR_BIT), static_cast<EFI_STATUS>(code)})
        if (sim::status_name(s) == v.text()) return s;
    }
    args.fail_at("status", "\"" + v.text() + "\" names no status");
  }
  return static_cast<EFI_STATUS>(args.u64("status"));
}

// VerifySignedData's operation byte, or any operation when absent.
int read_operation(const Args& args, sim::FaultPoint point) {
  if (!args.has("operation")) return sim::kAnyOperation;
  if (point != sim::FaultPoint::kVerifySignedData) args.fail_at("operation", "is for kind VerifySignedData only");
  const uint64_t operation = args.u64("operation");
  if (operation > 0xFF) args.fail_at("operation", "must be 0 to 255");
  return static_cast<int>(operation);
}

EFI_STATUS default_status(sim::FaultPoint point) {
  return point == sim::FaultPoint::kAllocatePool ? EFI_OUT_OF_RESOURCES : EFI_DEVICE_ERROR;
}

Arming read_arming(const Args& args) {
  Arming a;
  a.point = read_kind(args);
  a.nth = args.u64_or("nth", 1);
  if (a.nth == 0) args.fail_at("nth", "must be 1 or more (1: the next call)");
  a.status = read_status(args, default_status(a.point));
  a.operation = read_operation(args, a.point);
  args.done();
  return a;
}

std::string describe(const Arming& a) {
  std::string what = sim::fault_point_name(a.point);
  if (a.operation != sim::kAnyOperation) what += " operation " + std::to_string(a.operation);
  return what + ": call " + std::to_string(a.nth) + " from now fails with " + sim::status_name(a.status);
}

void arm(sim::Platform& p, const Arming& a) { p.faults.arm(a.point, a.nth, a.status, a.operation); }

PlatformAction prepare_fault_section(const Args& platform) {
  std::vector<Arming> armings;
  const json::Value& section = platform.value("fault");
  if (section.is(json::Type::kArray)) {
    for (const Args& a : platform.objects("fault")) armings.push_back(read_arming(a));
  } else {
    armings.push_back(read_arming(platform.object("fault")));
  }
  return [armings](Run& run) {
    for (const Arming& a : armings) arm(run.platform(), a);
  };
}

StepAction prepare_arm(const Args& args) {
  const Arming a = read_arming(args);
  return [a](Run& run) {
    arm(run.platform(), a);
    return StepResult::text("armed").line(describe(a));
  };
}

StepAction prepare_disarm(const Args& args) {
  const bool all = !args.has("kind");
  const sim::FaultPoint point = all ? sim::FaultPoint::kAllocatePool : read_kind(args);
  const int operation = all ? sim::kAnyOperation : read_operation(args, point);
  args.done();
  return [=](Run& run) {
    if (all) {
      run.platform().faults.disarm_all();
      return StepResult::text("disarmed").line("every injection point disarmed");
    }
    run.platform().faults.disarm(point, operation);
    std::string what = sim::fault_point_name(point);
    if (operation != sim::kAnyOperation) what += " operation " + std::to_string(operation);
    return StepResult::text("disarmed").line(what + " disarmed");
  };
}

// The injections that fired in a step: point, which call, the status, what the
// call was about.
class FaultsObserver : public Observer {
 public:
  void before(Run& run) override { seen_ = run.platform().faults.fired().size(); }
  void after(Run& run, ReportSection& out) override {
    const auto& fired = run.platform().faults.fired();
    json::Value list = json::Value::array();
    for (size_t i = seen_; i < fired.size(); ++i) {
      const sim::FiredFault& f = fired[i];
      std::string point = sim::fault_point_name(f.point);
      if (f.operation != sim::kAnyOperation) point += " operation " + std::to_string(f.operation);
      const std::string detail = name_pointers(run, f.detail);
      out.lines.push_back(point + " call " + std::to_string(f.call) + (detail.empty() ? "" : " (" + detail + ")") +
                          " failed with " + sim::status_name(f.status));
      json::Value o = json::Value::object();
      o.set("kind", json::Value::string(sim::fault_point_name(f.point)));
      if (f.operation != sim::kAnyOperation)
        o.set("operation", json::Value::number(static_cast<uint64_t>(f.operation)));
      o.set("call", json::Value::number(f.call));
      o.set("status", json::Value::string(sim::status_name(f.status)));
      o.set("detail", json::Value::string(detail));
      list.push(std::move(o));
    }
    if (!list.empty()) out.value = std::move(list);
  }

 private:
  size_t seen_ = 0;
};

DXE_HOST_AREA("fault");
DXE_HOST_PLATFORM_SECTION(PlatformSection{
    "fault", "failures armed before the first step: {kind, nth, status, operation} or a list of them",
    prepare_fault_section, 95});
DXE_HOST_STEP(StepKind{"fault.arm",
                       "makes call \"nth\" (1: the next) of an injection point \"kind\" fail with \"status\" "
                       "(VerifySignedData: of one \"operation\")",
                       prepare_arm,
                       {"kind", "nth", "status", "operation"}});
DXE_HOST_STEP(StepKind{"fault.disarm",
                       "disarms an injection point \"kind\" (\"operation\"), or every one",
                       prepare_disarm,
                       {"kind", "operation"}});
DXE_HOST_OBSERVER(ObserverKind{"faults", 5, [] { return std::unique_ptr<Observer>(new FaultsObserver); }});

}  // namespace
}  // namespace dxe_host
