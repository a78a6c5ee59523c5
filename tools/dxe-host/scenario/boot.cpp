#include "tools/dxe-host/scenario/boot.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "sim/text.h"

namespace dxe_host {
namespace {

void make_folder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
    throw InputError(path + ": cannot create the folder (" + std::strerror(errno) + ")");
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw InputError(path + ": not a folder");
}

// The dump folder must be new or empty: files of an earlier run must not pass for
// this one's, and nothing of the user's is overwritten.
void check_dump_folder(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) return;
    throw InputError(path + ": cannot open the folder (" + std::strerror(errno) + ")");
  }
  bool empty = true;
  while (dirent* e = readdir(dir))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
  closedir(dir);
  if (!empty) throw InputError(path + ": the variable dump folder must be new or empty");
}

// Names come from the firmware: anything that could leave the folder or hide a
// file is written escaped ("%2F" for '/', and so on).
std::string safe_file_name(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c == '/' || c == '%' || c == '\\' || c < 0x20 || c == 0x7F) {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%%%02X", c);
      out += buffer;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  if (!out.empty() && out[0] == '.') out = "%2E" + out.substr(1);
  return out;
}

// The variable store in efivarfs form: DIR/NNN/Name-guid, 4-byte attributes then data.
void dump_variables(Run& run, const std::string& folder, unsigned number) {
  char step[8];
  std::snprintf(step, sizeof step, "%03u", number);
  const std::string dir = folder + "/" + step;
  make_folder(dir);
  for (const auto& e : run.platform().variables.entries()) {
    const std::string path = dir + "/" + safe_file_name(sim::to_utf8(e.name)) + "-" + sim::guid_to_string(e.guid, true);
    if (!sim::Variables::write_efivarfs_file(path, e.value)) throw InputError(path + ": cannot write");
  }
}

void finish_outcome(const sim::pe::Outcome& outcome, StepReport& step, BootReport& report, Run& run) {
  if (outcome.halted()) {
    step.result = "platform halted";
    step.status.reset();
    report.halted_at = step.number;
    run.stop();
  } else if (outcome.faulted()) {
    step.result = "fault";
    step.status.reset();
    step.lines.insert(step.lines.begin(), outcome.describe());
    step.details.set("fault", json::Value::string(outcome.describe()));
    report.faulted_at = step.number;
    run.stop();
  }
}

}  // namespace

BootReport run_boot(const Scenario& scenario, const BootOptions& options) {
  BootReport report;
  report.scenario = scenario.file;
  report.description = scenario.description;
  report.not_built_sections = scenario.not_built_sections;
  if (!options.dump_variables.empty()) {
    check_dump_folder(options.dump_variables);
    make_folder(options.dump_variables);
  }

  Run run(options.run);
  if (options.run.mode == Mode::kLoader) {
    std::string error;
    if (run.runner(&error) == nullptr) throw InputError("cannot set up the image loader: " + error);
  }
  for (const PreparedSection& s : scenario.sections) {
    s.action(run);
    report.sections_set_up.push_back(s.key);
  }
  report.warnings = run.warnings();
  if (!options.dump_variables.empty()) dump_variables(run, options.dump_variables, 0);
  if (options.before_steps) options.before_steps(run);

  std::vector<std::unique_ptr<Observer>> observers;
  std::vector<std::string> observer_names;
  for (const ObserverKind* k : all_observers()) {
    observers.push_back(k->make());
    observer_names.push_back(k->name);
  }

  for (const PreparedStep& prepared : scenario.steps) {
    StepReport step;
    step.number = prepared.number;
    step.kind = prepared.kind;
    step.note = prepared.note;
    step.expect = prepared.expect;
    if (run.stopped()) {
      step.state = StepState::kNotRun;
      step.result = report.halted_at ? "not run (the platform halted)" : "not run (an image faulted)";
      report.steps.push_back(std::move(step));
      continue;
    }
    if (!prepared.action) {
      step.state = StepState::kNotBuilt;
      step.result = kNotBuiltYet;
      report.steps.push_back(std::move(step));
      continue;
    }
    for (auto& o : observers) o->before(run);
    StepResult result;
    run.early_details() = json::Value::object();
    const sim::pe::Outcome outcome = run.guarded([&] { result = prepared.action(run); });
    step.result = result.result;
    step.status = result.status;
    step.lines = std::move(result.lines);
    step.details = std::move(result.details);
    for (const auto& [key, value] : run.early_details().members())
      if (step.details.find(key) == nullptr) step.details.set(key, value);
    finish_outcome(outcome, step, report, run);
    for (size_t i = 0; i < observers.size(); ++i) {
      ReportSection section;
      section.name = observer_names[i];
      observers[i]->after(run, section);
      if (!section.empty()) step.sections.push_back(std::move(section));
    }
    if (step.result == kNotBuiltYet) {
      step.state = StepState::kNotBuilt;  // a registered step whose driver part is missing
    } else {
      step.met = !result.failed && (!step.expect || *step.expect == step.result);
      if (!step.met) ++report.unmet;
    }
    if (!options.dump_variables.empty()) dump_variables(run, options.dump_variables, step.number);
    if (options.after_step) options.after_step(run, step);
    report.steps.push_back(std::move(step));
  }
  return report;
}

}  // namespace dxe_host
