// The reader of lspci configuration dumps over any text: no read outside the
// input, no endless loop, and every function it accepts holds at most 4096 bytes
// that lie at a window the platform has (segment 0 or 1, device to 31, function
// to 7); a refusal always says where and why.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/pci/config_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x40000) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<sim::pci::DumpedFunction> out;
  std::string error;
  if (!sim::pci::parse_lspci(text, "dump", &out, &error)) {
    if (error.rfind("dump", 0) != 0) __builtin_trap();
    return 0;
  }
  for (const sim::pci::DumpedFunction& f : out) {
    if (f.bytes.empty() || f.bytes.size() > 0x1000 || f.segment > 1 || f.device > 31 || f.function > 7)
      __builtin_trap();
  }
  return 0;
}
