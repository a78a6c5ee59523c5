// fault-sweep: runs scenarios again and again with one injected failure each,
// every injection point, N = 1 until nothing fires, and checks after every step
// what a failure must never cause. Each run is a child process (the natively
// linked drivers keep module state; a crash, a sanitizer abort or a hang stays
// in the child), several at a time.
//
//   fault-sweep [--short] [--native-only] [--jobs N] [--timeout S] [--work DIR] [SCENARIO.json...]
//
// Every point is swept with each status of its list; in the Secure Boot case
// table also every two calls of the points the verification reads and calls,
// failing at once. --short: every point once (the first status of each kind),
// the default scenario, natively. Without scenarios: every scenario under
// scenarios/, and (unless --short) the Secure Boot case table. Exit 0 when no run broke a rule
// (a flip of a refusal into EFI_SUCCESS is reported, not failed on), 1 otherwise.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/text.h"
#include "tools/cli/command_line.h"
#include "tools/cli/version.h"
#include "tools/dxe-host/core/workers.h"
#include "tools/dxe-host/scenario/boot.h"
#include "tools/fault-sweep/checks.h"
#include "tools/fault-sweep/secure_boot_cases.h"

namespace fault_sweep {
namespace {

using dxe_host::json::Value;

// The statuses each point is swept with: what the service itself could answer.
struct PointStatuses {
  sim::FaultPoint point;
  // Order matters: a --short sweep uses just the first entry, so put the most telling status first
  // and never leave the list empty, since entry 0 is read without a size check.
  std::vector<EFI_STATUS> statuses;
};
const std::vector<PointStatuses>& sweep_statuses() {
  static const std::vector<PointStatuses> table = {
      {sim::FaultPoint::kAllocatePool, {EFI_OUT_OF_RESOURCES}},
      // Every answer of GetVariable but success; EFI_NOT_FOUND is the store saying
      // the variable is missing, which the drivers take at its word.
      {sim::FaultPoint::kGetVariable,
       {EFI_DEVICE_ERROR, EFI_SECURITY_VIOLATION, EFI_INVALID_PARAMETER, EFI_UNSUPPORTED, EFI_BUFFER_TOO_SMALL,
        EFI_NOT_FOUND}},
      {sim::FaultPoint::kSetVariable,
       {EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES, EFI_WRITE_PROTECTED, EFI_INVALID_PARAMETER, EFI_SECURITY_VIOLATION,
        EFI_UNSUPPORTED, EFI_NOT_FOUND}},
      {sim::FaultPoint::kInstallConfigurationTable, {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER, EFI_NOT_FOUND}},
      {sim::FaultPoint::kInstallProtocolInterface, {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}},
      {sim::FaultPoint::kCreateEvent, {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}},
      {sim::FaultPoint::kLocateProtocol, {EFI_NOT_FOUND, EFI_INVALID_PARAMETER}},
      {sim::FaultPoint::kLocateHandleBuffer, {EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}},
      {sim::FaultPoint::kHandleProtocol, {EFI_UNSUPPORTED, EFI_INVALID_PARAMETER}},
      {sim::FaultPoint::kReadSection,
       {EFI_NOT_FOUND, EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES, EFI_ACCESS_DENIED, EFI_PROTOCOL_ERROR}},
      {sim::FaultPoint::kVerifySignedData, {EFI_DEVICE_ERROR, EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES}},
      {sim::FaultPoint::kDigestRanges, {EFI_DEVICE_ERROR, EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES}},
      {sim::FaultPoint::kRegisterProtocolNotify, {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}},
      {sim::FaultPoint::kLocateHandle, {EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL, EFI_INVALID_PARAMETER}},
      {sim::FaultPoint::kLocateDevicePath, {EFI_NOT_FOUND, EFI_INVALID_PARAMETER}},
      {sim::FaultPoint::kFreePool, {EFI_INVALID_PARAMETER}},
      {sim::FaultPoint::kCloseEvent, {EFI_INVALID_PARAMETER}},
      {sim::FaultPoint::kSignalEvent, {EFI_INVALID_PARAMETER}},
      {sim::FaultPoint::kOpenProtocol,
       {EFI_UNSUPPORTED, EFI_ACCESS_DENIED, EFI_ALREADY_STARTED, EFI_INVALID_PARAMETER}},
      {sim::FaultPoint::kMeasure,
       {EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES, EFI_UNSUPPORTED, EFI_INVALID_PARAMETER, EFI_SECURITY_VIOLATION}},
      {sim::FaultPoint::kPcd, {EFI_INVALID_PARAMETER, EFI_NOT_FOUND}},
  };
  return table;
}

// Violations a road is known to have, listed as expected in the table instead
// of failing the sweep: a scenario, a point, text the violation holds. Remove an
// entry once its mend lands.
struct KnownViolation {
  // An entry applies when all three match: the file name without its directory, the exact point
  // label, and the text as a substring of the violation. The mode isn't compared, so one entry
  // covers native and loaded-image runs alike.
  const char* scenario;  // file name
  const char* kind;      // point label
  const char* text;      // found in the violation
  const char* reason;
};
const std::vector<KnownViolation>& known_violations() {
  static const std::vector<KnownViolation> list = {};
  return list;
}

// One scenario in one mode. Jobs and the baseline maps refer to targets by address, so a Target
// must stay in place for the whole sweep, as must the scenario it points to.
struct Target {
  std::string file;
  std::string label;  // "default", "secure-boot/revoked"
  dxe_host::Mode mode;
  const dxe_host::Scenario* scenario;
};

// The nth call to the point, counted from 1, is answered with the status. With an operation other
// than kAnyOperation, the calls of that operation are the ones meant.
struct Injection {
  sim::FaultPoint point;
  int operation;
  EFI_STATUS status;
  unsigned long long nth;
};

// Gives the plain point name for kAnyOperation and "VerifySignedData/2" for operation 2. The sweep
// takes the operation number back out of this label, and known violations are matched against it,
// so its form is shared by all three.
std::string point_label(sim::FaultPoint point, int operation) {
  std::string label = sim::fault_point_name(point);
  if (operation != sim::kAnyOperation) label += "/" + std::to_string(operation);
  return label;
}

// Cuts a step kind at its first dot: "a.b.c" gives "a", and "a" stays as it is. Step kinds with
// the same first part thereby share a table row.
std::string area_of(const std::string& kind) {
  const size_t dot = kind.find('.');
  return dot == std::string::npos ? kind : kind.substr(0, dot);
}

// --- one run, in the child -----------------------------------------------------

Value strings(const std::vector<std::string>& list) {
  Value out = Value::array();
  for (const std::string& s : list) out.push(Value::string(s));
  return out;
}

Value run_once(const Target& target, const Injection* injection, const Injection* second, const RunFacts* baseline) {
  Watcher watcher(baseline, target.scenario->steps.empty() ? 0 : target.scenario->steps.back().number);
  size_t fired_seen = 0;
  unsigned fired_step = 0;
  std::string fired_kind;
  std::map<std::string, unsigned long long> start_counts;
  std::map<std::string, unsigned long long> counts;
  auto count_all = [](sim::Platform& p) {
    std::map<std::string, unsigned long long> out;
    for (sim::FaultPoint point : sim::kAllFaultPoints)
      out[point_label(point, sim::kAnyOperation)] = p.faults.calls(point);
    for (int op : p.faults.operations_seen())
      out[point_label(sim::FaultPoint::kVerifySignedData, op)] = p.faults.calls(sim::FaultPoint::kVerifySignedData, op);
    return out;
  };

  dxe_host::BootOptions options;
  options.run.mode = target.mode;
  options.run.images_dir = DXE_EFI_DIR;
  options.before_steps = [&](dxe_host::Run& run) {
    watcher.start(run);
    start_counts = count_all(run.platform());
    for (const Injection* i : {injection, second})
      if (i != nullptr) run.platform().faults.also_arm(i->point, i->nth, i->status, i->operation);
  };
  options.after_step = [&](dxe_host::Run& run, const dxe_host::StepReport& step) {
    const auto& fired = run.platform().faults.fired();
    const bool fired_here = fired.size() > fired_seen;
    if (fired_here && fired_step == 0) {
      fired_step = step.number;
      fired_kind = step.kind;
    }
    fired_seen = fired.size();
    watcher.after_step(run, step, fired_here);
    counts = count_all(run.platform());
  };

  Value out = Value::object();
  int exit_code = 2;
  std::vector<std::string> violations;
  try {
    const dxe_host::BootReport report = dxe_host::run_boot(*target.scenario, options);
    exit_code = report.exit_code();
    if (report.faulted_at != 0)
      violations.push_back("step " + std::to_string(report.faulted_at) + ": the image faulted");
  } catch (const std::exception& e) {
    violations.push_back(std::string("exit 2: ") + e.what());
  }
  for (const std::string& v : watcher.violations()) violations.push_back(v);
  out.set("fired", Value::boolean(fired_step != 0));
  out.set("step", Value::number(fired_step));
  out.set("kind", Value::string(fired_kind));
  out.set("exit", Value::number(static_cast<uint64_t>(exit_code)));
  out.set("violations", strings(violations));
  out.set("flips", strings(watcher.flips()));
  if (injection == nullptr) {
    out.set("facts", facts_to_json(watcher.facts()));
    Value c = Value::object();
    for (const auto& [label, n] : counts) c.set(label, Value::number(n - start_counts[label]));
    out.set("counts", std::move(c));
  }
  return out;
}

// --- children ------------------------------------------------------------------

struct Job {
  const Target* target;
  std::optional<Injection> injection;
  std::optional<Injection> second;  // a pair: both armed at once
};

struct Finished {
  Job job;
  Value result;                       // null when the child gave none
  std::vector<std::string> problems;  // from outside: crash, hang, stderr
};

// Runs every job in a child each, `jobs` at a time; a child past the timeout is
// killed.
class Workers {
 public:
  Workers(unsigned jobs, unsigned timeout_seconds) : timeout_(timeout_seconds) {
    pool_.parallel = jobs;
    pool_.timeout_seconds = timeout_seconds;
    pool_.keep_stderr = true;
  }

  // Runs every job, `baseline(target)` giving the fault-free facts of its target.
  template <typename BaselineOf>
  std::vector<Finished> run(const std::vector<Job>& jobs, BaselineOf baseline) {
    std::vector<std::string> outputs(jobs.size());
    std::vector<Finished> done;
    const std::optional<std::string> failure = pool_.run(
        jobs.size(),
        [&](size_t i, int out) {
          const Job& job = jobs[i];
          const std::string text =
              dxe_host::json::write(run_once(*job.target, job.injection ? &*job.injection : nullptr,
                                             job.second ? &*job.second : nullptr, baseline(job.target)),
                                    0);
          (void)dxe_host::write_all(out, text);  // a result cut short is reported as unreadable
          return 0;
        },
        [&](size_t i, std::string_view bytes) { outputs[i].append(bytes); },
        [&](size_t i, const dxe_host::WorkerEnd& end) { done.push_back(finished(jobs[i], outputs[i], end)); });
    if (failure) {
      std::fprintf(stderr, "fault-sweep: %s\n", failure->c_str());
      std::exit(2);
    }
    return done;
  }

 private:
  Finished finished(const Job& job, const std::string& out, const dxe_host::WorkerEnd& end) const {
    Finished f{job, Value(), {}};
    if (end.killed) {
      f.problems.push_back("hang: killed after " + std::to_string(timeout_) + " s");
    } else if (WIFSIGNALED(end.status)) {
      f.problems.push_back("crash: signal " + std::to_string(WTERMSIG(end.status)) + " (" +
                           strsignal(WTERMSIG(end.status)) + ")");
    } else if (!end.exited_zero()) {
      f.problems.push_back("crash: exit status " + std::to_string(WEXITSTATUS(end.status)));
    }
    try {
      if (!out.empty()) f.result = dxe_host::json::parse(out, "child");
    } catch (const std::exception& e) {
      f.problems.push_back(std::string("unreadable result: ") + e.what());
    }
    size_t start = 0;
    while (start < end.err.size()) {
      size_t stop = end.err.find('\n', start);
      if (stop == std::string::npos) stop = end.err.size();
      const std::string line = end.err.substr(start, stop - start);
      if (!line.empty()) {
        const bool sanitizer =
            line.find("runtime error") != std::string::npos || line.find("Sanitizer") != std::string::npos;
        f.problems.push_back((sanitizer ? "sanitizer: " : "stderr: ") + line);
      }
      start = stop + 1;
    }
    return f;
  }

  dxe_host::WorkerPool pool_;
  unsigned timeout_;
};

// --- the sweep -----------------------------------------------------------------

struct Row {
  // Each counted run lands in exactly one of survived, violations and expected, so these three add
  // up to fired. Flips are counted beside them, once per run however many it had.
  unsigned fired = 0;
  unsigned survived = 0;
  unsigned violations = 0;
  unsigned expected = 0;
  unsigned flips = 0;
};

struct Settings {
  bool short_run = false;
  bool native_only = false;
  unsigned jobs = 2;
  unsigned timeout = 60;
  std::string work = "build/fault-sweep";
  std::vector<std::string> scenarios;
};

const KnownViolation* known(const Target& t, const std::string& kind, const std::string& violation) {
  const std::string file = std::filesystem::path(t.file).filename().string();
  for (const KnownViolation& k : known_violations())
    if (file == k.scenario && kind == k.kind && violation.find(k.text) != std::string::npos) return &k;
  return nullptr;
}

// Joins what the parent saw from outside with what the child reported itself. A child without a
// result contributes the outside part alone.
std::vector<std::string> all_problems(const Finished& f) {
  std::vector<std::string> out = f.problems;
  if (const Value* v = f.result.find("violations"))
    for (const Value& s : v->items()) out.push_back(s.text());
  return out;
}

std::string describe_injection(const Injection& i) {
  return "{\"kind\": \"" + std::string(sim::fault_point_name(i.point)) + "\"" +
         (i.operation != sim::kAnyOperation ? ", \"operation\": " + std::to_string(i.operation) : "") +
         ", \"nth\": " + std::to_string(i.nth) + ", \"status\": \"" + sim::status_name(i.status) + "\"}";
}

std::string describe_job(const Job& j) {
  std::string text = j.target->label + (j.target->mode == dxe_host::Mode::kNative ? " --native" : " (loaded images)");
  if (j.injection) text += ": " + describe_injection(*j.injection);
  if (j.second) text += " and " + describe_injection(*j.second);
  return text;
}

// The label of a job's injection kind: "GetVariable", "VerifySignedData/12",
// for a pair "GetVariable + DigestRanges".
std::string kind_of(const Job& j) {
  std::string kind = point_label(j.injection->point, j.injection->operation);
  if (j.second) kind += " + " + point_label(j.second->point, j.second->operation);
  return kind;
}

// The points paired in the Secure Boot cases: what the verification reads and
// calls, each with the first status of its list.
bool paired(sim::FaultPoint point) {
  switch (point) {
    case sim::FaultPoint::kGetVariable:
    case sim::FaultPoint::kVerifySignedData:
    case sim::FaultPoint::kDigestRanges:
    case sim::FaultPoint::kMeasure:
    case sim::FaultPoint::kPcd:
    case sim::FaultPoint::kLocateProtocol: return true;
    default: return false;
  }
}

int sweep(const Settings& settings) {
  const auto began = std::chrono::steady_clock::now();
  // Targets: each scenario in each mode, prepared once before any child starts.
  std::vector<std::string> files = settings.scenarios;
  if (files.empty()) {
    if (settings.short_run) {
      files.push_back(DXE_SOURCE_DIR "/scenarios/default.json");
    } else {
      for (const auto& e : std::filesystem::recursive_directory_iterator(DXE_SOURCE_DIR "/scenarios"))
        if (e.path().extension() == ".json") files.push_back(e.path().string());
      std::sort(files.begin(), files.end());
      std::filesystem::create_directories(settings.work);
      const std::string work = std::filesystem::absolute(settings.work).string();
      for (const std::string& f :
           write_secure_boot_cases(DXE_SOURCE_DIR "/scenarios/secure-boot", work + "/secure-boot"))
        files.push_back(f);
    }
  }
  std::vector<dxe_host::Mode> modes = {dxe_host::Mode::kNative};
  if (!settings.native_only && !settings.short_run) modes.push_back(dxe_host::Mode::kLoader);

  std::deque<dxe_host::Scenario> scenarios;
  std::vector<Target> targets;
  for (const std::string& file : files) {
    for (dxe_host::Mode mode : modes) {
      dxe_host::Options options;
      options.mode = mode;
      options.images_dir = DXE_EFI_DIR;
      scenarios.push_back(dxe_host::load_scenario(file, options));
      std::string label = std::filesystem::path(file).stem().string();
      if (file.find("/secure-boot/") != std::string::npos) label = "secure-boot/" + label;
      targets.push_back(Target{file, label, mode, &scenarios.back()});
    }
  }

  Workers pool(settings.jobs, settings.timeout);
  // The fault-free runs: their facts, and how often each point was called.
  std::vector<Job> base_jobs;
  for (const Target& t : targets) base_jobs.push_back(Job{&t, std::nullopt, std::nullopt});
  std::map<const Target*, RunFacts> baselines;
  std::map<const Target*, std::map<std::string, unsigned long long>> counts;
  int exit_code = 0;
  unsigned runs = 0;
  for (const Finished& f : pool.run(base_jobs, [](const Target*) { return nullptr; })) {
    ++runs;
    const std::vector<std::string> problems = all_problems(f);
    for (const std::string& p : problems) {
      std::printf("fault-free run %s: %s\n", describe_job(f.job).c_str(), p.c_str());
      exit_code = 1;
    }
    if (const Value* facts = f.result.find("facts")) baselines[f.job.target] = facts_from_json(*facts);
    if (const Value* c = f.result.find("counts"))
      for (const auto& [label, n] : c->members()) counts[f.job.target][label] = n.as_u64().value_or(0);
  }

  // Every point: each kind (VerifySignedData by operation), each status, N = 1..
  // calls of the fault-free run, and one past them, which must not fire.
  std::vector<Job> jobs;
  for (const Target& t : targets) {
    for (const PointStatuses& ps : sweep_statuses()) {
      std::vector<int> operations = {sim::kAnyOperation};
      if (ps.point == sim::FaultPoint::kVerifySignedData) {
        operations.clear();
        for (const auto& [label, n] : counts[&t])
          if (label.rfind("VerifySignedData/", 0) == 0) operations.push_back(std::stoi(label.substr(17)));
      }
      for (int op : operations) {
        const unsigned long long calls = counts[&t][point_label(ps.point, op)];
        const size_t statuses = settings.short_run ? 1 : ps.statuses.size();
        for (size_t s = 0; s < statuses; ++s)
          for (unsigned long long n = 1; n <= calls + (settings.short_run ? 0 : 1); ++n)
            jobs.push_back(Job{&t, Injection{ps.point, op, ps.statuses[s], n}, std::nullopt});
      }
    }
  }

  // Pairs for the Secure Boot cases: every two calls of the paired points that
  // the fault-free run makes, failing at once.
  if (!settings.short_run) {
    for (const Target& t : targets) {
      if (t.label.rfind("secure-boot/", 0) != 0) continue;
      std::vector<Injection> sites;
      for (const PointStatuses& ps : sweep_statuses()) {
        if (!paired(ps.point)) continue;
        for (const auto& [label, calls] : counts[&t]) {
          const std::string name = sim::fault_point_name(ps.point);
          if (label != name && label.rfind(name + "/", 0) != 0) continue;
          if (ps.point == sim::FaultPoint::kVerifySignedData && label == name) continue;  // by operation only
          const int op = label == name ? sim::kAnyOperation : std::stoi(label.substr(name.size() + 1));
          for (unsigned long long n = 1; n <= calls; ++n) sites.push_back(Injection{ps.point, op, ps.statuses[0], n});
        }
      }
      for (size_t a = 0; a < sites.size(); ++a)
        for (size_t b = a + 1; b < sites.size(); ++b) jobs.push_back(Job{&t, sites[a], sites[b]});
    }
  }

  std::map<std::string, Row> rows;  // "road\tkind"
  std::vector<std::string> reports;
  std::set<std::string> expected_reasons;
  for (const Finished& f : pool.run(jobs, [&](const Target* t) { return &baselines[t]; })) {
    ++runs;
    const bool fired = f.result.find("fired") != nullptr && f.result.find("fired")->as_bool();
    const std::vector<std::string> problems = all_problems(f);
    const std::string kind = kind_of(f.job);
    if (!fired && problems.empty()) continue;  // past the last call: nothing happened
    const std::string step_kind = fired ? f.result.find("kind")->text() : "?";
    Row& row = rows[f.job.target->label + ": " + area_of(step_kind) + "\t" + kind];
    ++row.fired;
    unsigned unexpected = 0;
    unsigned expected = 0;
    for (const std::string& p : problems) {
      if (const KnownViolation* k = known(*f.job.target, kind, p)) {
        ++expected;
        expected_reasons.insert(std::string(k->scenario) + " " + k->kind + ": " + k->reason);
        continue;
      }
      ++unexpected;
      reports.push_back(describe_job(f.job) + ": " + p);
    }
    if (unexpected != 0) {
      ++row.violations;
      exit_code = 1;
    } else if (expected != 0) {
      ++row.expected;
    } else {
      ++row.survived;
    }
    if (const Value* flips = f.result.find("flips")) {
      if (!flips->items().empty()) ++row.flips;
      for (const Value& flip : flips->items()) reports.push_back(describe_job(f.job) + ": flip: " + flip.text());
    }
  }

  std::printf("%-40s %-44s %7s %9s %11s %9s %6s\n", "road", "injection kind", "fired", "survived", "violations",
              "expected", "flips");
  for (const auto& [key, row] : rows) {
    const size_t tab = key.find('\t');
    std::printf("%-40s %-44s %7u %9u %11u %9u %6u\n", key.substr(0, tab).c_str(), key.substr(tab + 1).c_str(),
                row.fired, row.survived, row.violations, row.expected, row.flips);
  }
  for (const std::string& r : expected_reasons) std::printf("expected: %s\n", r.c_str());
  const size_t shown = reports.size() < 200 ? reports.size() : 200;
  for (size_t i = 0; i < shown; ++i) std::printf("%s\n", reports[i].c_str());
  if (shown < reports.size()) std::printf("... and %zu more\n", reports.size() - shown);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("%u runs over %zu scenario runs in %.1f s, %u jobs\n", runs, targets.size(), seconds, settings.jobs);
  return exit_code;
}

}  // namespace
}  // namespace fault_sweep

int main(int argc, char** argv) {
  fault_sweep::Settings settings;
  CLI::App app{
      tool::wrap("Runs scenarios again with one injected service failure per run, over every injection point, and "
                 "checks after every step what a failure must never cause.",
                 78),
      "fault-sweep"};
  tool::prepare(app, tool::version_line("fault-sweep"));
  app.add_flag("--short", settings.short_run,
               "every point once (the first status of each kind), the default scenario, natively");
  app.add_flag("--native-only", settings.native_only, "only the natively linked drivers, not the loaded images");
  app.add_option("--jobs", settings.jobs, "child processes at a time (default 2)")
      ->type_name("N")
      ->check(CLI::Range(1u, 1024u));
  app.add_option("--timeout", settings.timeout, "seconds a run may take before it counts as hung (default 60)")
      ->type_name("S")
      ->check(CLI::Range(1u, 86400u));
  app.add_option("--work", settings.work, "the scratch folder (default build/fault-sweep)")->type_name("DIR");
  app.add_option("SCENARIO.json", settings.scenarios,
                 "the scenarios to sweep (default: every scenario under scenarios/ and, unless --short, the Secure "
                 "Boot case table)")
      ->type_name("FILE");
  if (std::optional<int> done = tool::parse(app, argc, argv)) return *done;
  try {
    return fault_sweep::sweep(settings);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fault-sweep: %s\n", e.what());
    return 2;
  }
}
