#include "tools/dxe-host/core/status_arg.h"

#include "sim/text.h"

namespace dxe_host {

EFI_STATUS read_status(const Args& holder, const std::string& key) {
  const json::Value& v = holder.value(key);
  if (v.is(json::Type::kString) && v.text().rfind("EFI_", 0) == 0) {
    // Every named status is a small code, with or without the error bit.
    for (uint64_t code = 0; code < 64; ++code)
      for (uint64_t bit : {0ull, 1ull << 63}) {
        const EFI_STATUS s = static_cast<EFI_STATUS>(code | bit);
        if (sim::status_name(s) == v.text()) return s;
      }
    holder.fail_at(key, "names no status this tool knows: \"" + v.text() + "\"");
  }
  return static_cast<EFI_STATUS>(holder.u64(key));
}

EFI_STATUS read_status_or(const Args& holder, const std::string& key, EFI_STATUS fallback) {
  return holder.has(key) ? read_status(holder, key) : fallback;
}

}  // namespace dxe_host
