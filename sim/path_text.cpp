#include "sim/path_text.h"

#include "common/device_path_text.h"
#include "common/platform.h"
#include "sim/platform.h"
#include "sim/text.h"

namespace sim {
namespace {

// Pool calls of the host's own conversion: straight to the pool, outside the
// call log, so reports show only what the drivers did.
EFI_STATUS EFIAPI QuietAllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  return current().pool.allocate(type, size, buffer);
}
EFI_STATUS EFIAPI QuietFreePool(void* buffer) { return current().pool.free(buffer); }

}  // namespace

std::string path_text(const EFI_DEVICE_PATH_PROTOCOL* path, bool display_only) {
  EFI_BOOT_SERVICES quiet = *current().boot_services();
  quiet.AllocatePool = QuietAllocatePool;
  quiet.FreePool = QuietFreePool;
  // The natively linked drivers share these cached tables; no driver code runs
  // while they are lent, and they are put back before returning.
  const platform::Firmware saved = platform::firmware;
  platform::firmware.system_table = current().system_table();
  platform::firmware.boot_services = &quiet;
  CHAR16* text = device_path::to_text(path, display_only, true);
  std::string out = text == nullptr ? "(invalid path)" : to_utf8(text);
  if (text != nullptr) platform::free_pool(text);
  platform::firmware = saved;
  return out;
}

}  // namespace sim
