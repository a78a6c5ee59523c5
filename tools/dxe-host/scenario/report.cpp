// The boot report: text for people, one JSON object for machines. Both are the
// same for the loaded images and the native build, so nothing here depends on
// where memory lies (handles and events are named, not printed as addresses).
#include <map>

#include "sim/text.h"
#include "tools/dxe-host/core/report_header.h"
#include "tools/dxe-host/scenario/boot.h"

namespace dxe_host {
namespace {

const char* state_name(StepState s) {
  switch (s) {
    case StepState::kRan: return "ran";
    case StepState::kNotBuilt: return "not built yet";
    case StepState::kNotRun: return "not run";
  }
  return "";
}

std::string join(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : separator) + s;
  return out;
}

std::string summary_line(const BootReport& r) {
  std::map<StepState, unsigned> counts;
  for (const StepReport& s : r.steps) ++counts[s.state];
  std::string line = std::to_string(r.steps.size()) + " steps: " + std::to_string(counts[StepState::kRan]) + " ran";
  if (counts[StepState::kNotBuilt]) line += ", " + std::to_string(counts[StepState::kNotBuilt]) + " not built yet";
  if (counts[StepState::kNotRun]) line += ", " + std::to_string(counts[StepState::kNotRun]) + " not run";
  if (r.halted_at) line += "; the platform halted at step " + std::to_string(r.halted_at);
  if (r.faulted_at) line += "; an image faulted at step " + std::to_string(r.faulted_at);
  line += r.unmet ? "; " + std::to_string(r.unmet) + " expectations NOT met" : "; every expectation met";
  return line;
}

}  // namespace

// The report section of the service calls, left out of the text unless asked for.
constexpr const char* kCallsSection = "calls";

std::string render_text(const BootReport& r, bool with_calls) {
  std::string out = "Boot report for " + r.scenario + "\n";
  if (!r.description.empty()) out += r.description + "\n";
  out += "platform: " + (r.sections_set_up.empty() ? std::string("as it comes") : join(r.sections_set_up, ", "));
  if (!r.not_built_sections.empty()) out += "; not built yet: " + join(r.not_built_sections, ", ");
  out += "\n";
  for (const std::string& w : r.warnings) out += "warning: " + w + "\n";
  if (!with_calls) out += "(the service calls of each step: --calls)\n";
  for (const StepReport& s : r.steps) {
    out += "\n[" + std::to_string(s.number) + "] " + s.kind + (s.note.empty() ? "" : ": " + s.note) + "\n";
    out += "    => " + s.result;
    if (s.expect && s.state == StepState::kRan)
      out += s.met ? " (as expected)" : "   <-- EXPECTED " + *s.expect;
    else if (!s.met)
      out += "   <-- CHECK FAILED";
    out += "\n";
    for (const std::string& line : s.lines) out += "    " + line + "\n";
    for (const ReportSection& section : s.sections) {
      if (!with_calls && section.name == kCallsSection) continue;
      out += "    " + section.name + ":\n";
      for (const std::string& line : section.lines) out += "      " + line + "\n";
    }
  }
  out += "\n" + summary_line(r) + "\n";
  return out;
}

// A report section's name as a JSON key: "configuration tables" becomes
// "configuration_tables", so every key of the report is snake_case.
std::string json_key(const std::string& name) {
  std::string key = name;
  for (char& c : key)
    if (c == ' ') c = '_';
  return key;
}

json::Value render_json(const BootReport& r) {
  json::Value root = report_object("boot");
  root.set("scenario", json::Value::string(r.scenario));
  root.set("description", json::Value::string(r.description));
  json::Value platform = json::Value::object();
  json::Value set_up = json::Value::array();
  for (const std::string& s : r.sections_set_up) set_up.push(json::Value::string(s));
  json::Value not_built = json::Value::array();
  for (const std::string& s : r.not_built_sections) not_built.push(json::Value::string(s));
  platform.set("sections", std::move(set_up));
  platform.set("not_built_yet", std::move(not_built));
  root.set("platform", std::move(platform));
  json::Value warnings = json::Value::array();
  for (const std::string& w : r.warnings) warnings.push(json::Value::string(w));
  root.set("warnings", std::move(warnings));

  json::Value steps = json::Value::array();
  for (const StepReport& s : r.steps) {
    json::Value step = json::Value::object();
    step.set("number", json::Value::number(s.number));
    step.set("do", json::Value::string(s.kind));
    if (!s.note.empty()) step.set("note", json::Value::string(s.note));
    step.set("state", json::Value::string(state_name(s.state)));
    step.set("result", json::Value::string(s.result));
    step.set("status", s.status ? json::Value::string(sim::status_name(*s.status)) : json::Value::null());
    if (s.expect) step.set("expect", json::Value::string(*s.expect));
    step.set("met", json::Value::boolean(s.met));
    if (!s.lines.empty()) {
      json::Value lines = json::Value::array();
      for (const std::string& l : s.lines) lines.push(json::Value::string(l));
      step.set("lines", std::move(lines));
    }
    if (!s.details.empty()) step.set("details", s.details);
    json::Value changes = json::Value::object();
    for (const ReportSection& section : s.sections) {
      if (!section.value.is(json::Type::kNull)) {
        changes.set(json_key(section.name), section.value);
      } else {
        json::Value lines = json::Value::array();
        for (const std::string& l : section.lines) lines.push(json::Value::string(l));
        changes.set(json_key(section.name), std::move(lines));
      }
    }
    step.set("changes", std::move(changes));
    steps.push(std::move(step));
  }
  root.set("steps", std::move(steps));
  root.set("halted", json::Value::boolean(r.halted_at != 0));
  root.set("halted_at_step", r.halted_at ? json::Value::number(r.halted_at) : json::Value::null());
  root.set("faulted_at_step", r.faulted_at ? json::Value::number(r.faulted_at) : json::Value::null());
  root.set("unmet_expectations", json::Value::number(r.unmet));
  root.set("summary", json::Value::string(summary_line(r)));
  return root;
}

}  // namespace dxe_host
