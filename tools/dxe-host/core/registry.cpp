#include "tools/dxe-host/core/registry.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "sim/text.h"

namespace dxe_host {
namespace {

struct Registry {
  std::map<std::string, StepKind> steps;
  std::set<std::string> areas;
  std::map<std::string, PlatformSection> sections;
  std::vector<ObserverKind> observers;
};

Registry& registry() {
  static Registry r;
  return r;
}

void duplicate(const char* what, const std::string& name) {
  std::fprintf(stderr, "dxe-host: %s \"%s\" is registered twice\n", what, name.c_str());
  std::abort();
}

}  // namespace

StepResult StepResult::of_status(EFI_STATUS status) {
  StepResult r;
  r.result = sim::status_name(status);
  r.status = status;
  return r;
}

StepResult StepResult::not_built(const std::string& why) {
  StepResult r;
  r.result = kNotBuiltYet;
  if (!why.empty()) r.lines.push_back(why);
  return r;
}

StepResult StepResult::text(std::string result) {
  StepResult r;
  r.result = std::move(result);
  return r;
}

bool register_step(StepKind kind) {
  const std::string name = kind.name;
  if (!registry().steps.emplace(name, std::move(kind)).second) duplicate("step kind", name);
  return true;
}

const StepKind* find_step(const std::string& name) {
  auto it = registry().steps.find(name);
  return it == registry().steps.end() ? nullptr : &it->second;
}

std::vector<const StepKind*> all_steps() {
  std::vector<const StepKind*> out;
  for (const auto& [name, kind] : registry().steps) out.push_back(&kind);
  return out;
}

bool register_area(const std::string& area) {
  registry().areas.insert(area);
  return true;
}

bool is_known_area(const std::string& area) { return registry().areas.count(area) != 0; }

bool register_platform_section(PlatformSection section) {
  const std::string key = section.key;
  if (!registry().sections.emplace(key, std::move(section)).second) duplicate("platform section", key);
  return true;
}

std::vector<const PlatformSection*> all_platform_sections() {
  std::vector<const PlatformSection*> out;
  for (const auto& [key, section] : registry().sections) out.push_back(&section);
  return out;
}

std::vector<std::string> member_names(const std::vector<Member>& members) {
  std::vector<std::string> out;
  for (const Member& m : members) out.push_back(m.name);
  return out;
}

const PlatformSection* find_platform_section(const std::string& key) {
  auto it = registry().sections.find(key);
  return it == registry().sections.end() ? nullptr : &it->second;
}

bool register_observer(ObserverKind kind) {
  for (const ObserverKind& k : registry().observers)
    if (k.name == kind.name) duplicate("report section", kind.name);
  registry().observers.push_back(std::move(kind));
  return true;
}

std::vector<const ObserverKind*> all_observers() {
  std::vector<const ObserverKind*> out;
  for (const ObserverKind& k : registry().observers) out.push_back(&k);
  std::stable_sort(out.begin(), out.end(), [](const ObserverKind* a, const ObserverKind* b) {
    return a->order != b->order ? a->order < b->order : a->name < b->name;
  });
  return out;
}

std::string describe_pointer(Run& run, const void* pointer) {
  if (pointer == nullptr) return "NULL";
  sim::Platform& p = run.platform();
  const auto& handles = p.protocols.all();
  for (size_t i = 0; i < handles.size(); ++i)
    if (handles[i].get() == pointer) return "handle#" + std::to_string(i + 1);
  const auto& events = p.events.all();
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].get() == pointer) return "event#" + std::to_string(i + 1);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%p", pointer);
  return buffer;
}

std::string name_pointers(Run& run, const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "0x") == 0) {
      size_t j = i + 2;
      while (j < text.size() && std::isxdigit(static_cast<unsigned char>(text[j]))) ++j;
      if (j - i > 2 && j - i <= 18) {
        const uint64_t value = std::stoull(text.substr(i + 2, j - i - 2), nullptr, 16);
        const std::string name = describe_pointer(run, reinterpret_cast<const void*>(value));
        if (name.rfind("handle#", 0) == 0 || name.rfind("event#", 0) == 0) {
          out += name;
          i = j;
          continue;
        }
      }
      out.append(text, i, j - i);
      i = j;
      continue;
    }
    out.push_back(text[i++]);
  }
  return out;
}

}  // namespace dxe_host
