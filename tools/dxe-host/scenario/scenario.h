// A scenario file read and checked whole before anything runs:
//
//   {
//     "description": "what this boot shows",
//     "platform": { "variables": [...], "hobs": [...], "hotplug": {...}, ... },
//     "steps": [ {"do": "start", "driver": "image-security-driver"}, ... ]
//   }
//
// Every step has "do" (its kind) and may have "note" (shown in the report) and
// "expect" (the result it must give, e.g. "EFI_ACCESS_DENIED" or "platform
// halted"); the rest is the kind's own. A kind or section of a known area that
// is not registered yet is kept as "not built yet".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/dxe-host/core/json.h"
#include "tools/dxe-host/core/registry.h"

namespace dxe_host {

struct PreparedStep {
  unsigned number = 0;  // 1-based
  std::string kind;
  std::string note;
  std::optional<std::string> expect;
  Place place;
  StepAction action;  // empty: not built yet
};

struct PreparedSection {
  std::string key;
  int order = 50;
  PlatformAction action;
};

struct Scenario {
  std::string file;
  std::string description;
  std::vector<PreparedSection> sections;  // in set-up order
  std::vector<std::string> not_built_sections;
  std::vector<PreparedStep> steps;
};

// Reads and prepares a scenario; throws InputError naming the file, the place and
// what is wrong.
Scenario load_scenario(const std::string& path, const Options& options);
// The same from text (the file name is used in messages and for relative paths).
Scenario parse_scenario(const std::string& text, const std::string& file, const Options& options);

}  // namespace dxe_host
