// Device path to text over any bytes (first byte: the display-only and shortcut
// flags), from an exact-size copy. Invariants: NULL exactly for an invalid path,
// otherwise one pool string that is exactly its text and a NUL, freed without leaks.
#include <cstdlib>
#include <vector>

#include "common/device_path.h"
#include "common/device_path_text.h"
#include "common/platform.h"
#include "common/startup.h"
#include "sim/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sim::Platform* p = new sim::Platform;
  startup::cache_firmware_tables(nullptr, p->system_table());
  p->calls.clear();  // one platform for the whole run: keep its call log from growing
  if (size == 0 || size > 4096) return 0;
  const bool display_only = data[0] & 1;
  const bool allow_shortcuts = data[0] & 2;
  std::vector<uint8_t> bytes(data + 1, data + size);
  const auto* path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes.data());

  CHAR16* text = device_path::to_text(path, display_only, allow_shortcuts, bytes.size());
  const bool valid = device_path::is_valid(path, bytes.size());
  if ((text != nullptr) != valid) std::abort();
  if (text == nullptr) return 0;
  const sim::Pool::Block* block = p->pool.find(text);
  if (block == nullptr || block->size % sizeof(CHAR16) != 0) std::abort();
  const size_t characters = block->size / sizeof(CHAR16);
  for (size_t i = 0; i + 1 < characters; ++i)
    if (text[i] == 0) std::abort();  // the block is exactly the text and its NUL
  if (text[characters - 1] != 0) std::abort();
  platform::free_pool(text);
  if (p->pool.outstanding() != 0) std::abort();
  return 0;
}
