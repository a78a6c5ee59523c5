// Runs a prepared scenario on a fresh simulated platform and collects the boot
// report: each step's result and what changed in it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/dxe-host/core/registry.h"
#include "tools/dxe-host/scenario/scenario.h"

namespace dxe_host {

enum class StepState { kRan, kNotBuilt, kNotRun };

struct StepReport {
  unsigned number = 0;
  std::string kind;
  std::string note;
  StepState state = StepState::kRan;
  std::string result;
  std::optional<EFI_STATUS> status;
  std::optional<std::string> expect;
  bool met = true;  // the expectation (or the step's own check) held
  std::vector<std::string> lines;
  json::Value details = json::Value::object();
  std::vector<ReportSection> sections;
};

struct BootReport {
  std::string scenario;
  std::string description;
  std::vector<std::string> sections_set_up;
  std::vector<std::string> not_built_sections;
  // What the set-up found doubtful in its input (a configuration dump that is
  // too short, ...): shown after the platform line, and in "warnings".
  std::vector<std::string> warnings;
  std::vector<StepReport> steps;
  unsigned halted_at = 0;   // step number, 0 when the platform did not halt
  unsigned faulted_at = 0;  // step number, 0 when no image faulted
  unsigned unmet = 0;       // steps whose expectation or check failed

  // 0: all went as expected; 1: an expectation failed or an image faulted.
  int exit_code() const { return unmet != 0 || faulted_at != 0 ? 1 : 0; }
};

struct BootOptions {
  Options run;
  std::string dump_variables;  // folder, or empty
  // For a program that watches a run from outside (the fault sweep): called once
  // set-up is done, and after each step that ran (its report complete).
  std::function<void(Run&)> before_steps;
  std::function<void(Run&, const StepReport&)> after_step;
};

// Runs the scenario. Throws InputError when the dump folder cannot be written or
// the loader cannot be set up, before any step runs.
BootReport run_boot(const Scenario& scenario, const BootOptions& options);

// The text report: each step's result, its own lines and what it changed. The
// service calls a step made are listed only with `with_calls` (--calls); the
// JSON report always has them.
std::string render_text(const BootReport& report, bool with_calls = false);
json::Value render_json(const BootReport& report);

}  // namespace dxe_host
