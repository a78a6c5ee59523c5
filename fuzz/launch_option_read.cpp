// Loading the SysPrep options over any variable data: the first two bytes are
// the order variable's length, then the order, then the content of every
// option it lists. Nothing is read outside the data, the loaded records own
// their memory, and releasing them leaves no pool block behind.
#include <cstdlib>
#include <vector>

#include "common/startup.h"
#include "launch/option_variables.h"
#include "launch/state.h"
#include "sim/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 8192) return 0;
  const size_t order_size = (data[0] | data[1] << 8) % 64;
  if (2 + order_size > size) return 0;
  sim::Platform p;
  launch::state = {};
  startup::cache_firmware_tables(nullptr, p.system_table());
  std::vector<uint8_t> order(data + 2, data + 2 + order_size);
  std::vector<uint8_t> content(data + 2 + order_size, data + size);
  if (!order.empty()) p.variables.put(u"SysPrepOrder", EFI_GLOBAL_VARIABLE, 7, order);
  for (size_t i = 0; i + 1 < order.size(); i += 2) {
    CHAR16 name[launch::kOptionNameBytes / sizeof(CHAR16)];
    if (!launch::format_option_name(launch::kSysPrepOption, order[i] | order[i + 1] << 8, name)) std::abort();
    if (!content.empty()) p.variables.put(name, EFI_GLOBAL_VARIABLE, 7, content);
  }
  launch::LoadedOptions loaded{};
  if (EFI_ERROR(launch::load_sysprep_options(&loaded))) std::abort();
  for (UINTN i = 0; i < loaded.count; ++i) {
    const launch::LoadOption& o = loaded.options[i];
    if (o.Description == nullptr || o.FilePath == nullptr || !p.pool.owns(o.FilePath)) std::abort();
  }
  launch::release_options(loaded.options, loaded.count);
  if (p.pool.outstanding() != 0) std::abort();
  return 0;
}
