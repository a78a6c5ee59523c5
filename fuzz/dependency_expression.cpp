// Dependency expressions of any bytes: evaluation stays inside the expression,
// ends, and gives a value only for a well-formed one.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/dxe/dependency_expression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::vector<uint8_t> e(data, data + size);
  // A protocol counts as installed when the first byte of its GUID is odd.
  const sim::DependencyResult r = sim::evaluate_dependency(e, [](const EFI_GUID& g) { return (g.Data1 & 1) != 0; });
  if (!r.valid && r.error.empty()) __builtin_trap();
  if (r.valid && (e.empty() || e.back() != sim::EFI_DEP_END)) __builtin_trap();
  (void)sim::dependency_text(e);
  return 0;
}
