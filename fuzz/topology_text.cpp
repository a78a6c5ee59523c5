// The topology text reader on any lines: no exception, no read outside a word,
// and a refusal always names its line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/pci/topology_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x4000) return 0;
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n')
      lines.emplace_back();
    else
      lines.back().push_back(static_cast<char>(data[i]));
  }
  sim::pci::Model model;
  sim::ports::Setup setup;
  sim::ports::Tables tables;
  std::string error;
  if (!sim::pci::build_topology(lines, model, setup, tables, &error, "fuzz.topology") &&
      error.rfind("fuzz.topology:", 0) != 0)
    __builtin_trap();
  return 0;
}
