#include "tools/dxe-host/scenario/scenario.h"

#include <algorithm>

namespace dxe_host {
namespace {

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string area_of(const std::string& kind) {
  const size_t dot = kind.find('.');
  return dot == std::string::npos ? std::string() : kind.substr(0, dot);
}

std::string known_kinds() {
  std::string list;
  for (const StepKind* k : all_steps()) list += (list.empty() ? "" : ", ") + k->name;
  return list;
}

PreparedStep prepare_step(const json::Value& value, unsigned number, const std::string& folder,
                          const Options& options) {
  Args step(value, "step " + std::to_string(number), folder, &options);
  PreparedStep out;
  out.number = number;
  out.place = value.place();
  out.kind = step.string("do");
  out.note = step.string_or("note", "");
  if (step.has("expect")) out.expect = step.string("expect");
  const StepKind* kind = find_step(out.kind);
  if (kind == nullptr) {
    if (is_known_area(area_of(out.kind))) return out;  // its area has not built it yet
    step.fail_at("do", "names no step kind: \"" + out.kind + "\" (known: " + known_kinds() + ")");
  }
  Args args(value, "step " + std::to_string(number) + " (" + out.kind + ")", folder, &options);
  for (const char* common : {"do", "note", "expect"}) args.accept(common);
  if (!kind->members.empty()) args.only(member_names(kind->members));
  out.action = kind->prepare(args);
  args.done();
  return out;
}

}  // namespace

Scenario parse_scenario(const std::string& text, const std::string& file, const Options& options) {
  const json::Value root = json::parse(text, file);
  const std::string folder = folder_of(file);
  Args top(root, "the scenario", folder, &options);
  Scenario s;
  s.file = file;
  s.description = top.string_or("description", "");

  if (top.has("platform")) {
    Args platform = top.object("platform");
    for (const auto& [key, value] : platform.raw().members()) {
      const PlatformSection* section = find_platform_section(key);
      if (section == nullptr) {
        if (is_known_area(key)) {
          platform.accept(key);
          s.not_built_sections.push_back(key);
          continue;
        }
        platform.fail_at(key, "is not a platform section this tool knows");
      }
      platform.accept(key);
      s.sections.push_back({key, section->order, section->prepare(platform)});
    }
    platform.done();
    std::stable_sort(s.sections.begin(), s.sections.end(), [](const PreparedSection& a, const PreparedSection& b) {
      return a.order != b.order ? a.order < b.order : a.key < b.key;
    });
  }

  const auto& steps = top.array("steps");
  for (size_t i = 0; i < steps.size(); ++i)
    s.steps.push_back(prepare_step(steps[i], static_cast<unsigned>(i + 1), folder, options));
  top.done();
  return s;
}

Scenario load_scenario(const std::string& path, const Options& options) {
  return parse_scenario(json::read_document(path), path, options);
}

}  // namespace dxe_host
