/*
 * Refills or empties a HandleBuffer; pointer and count are cleared together, so iterating after a
 * failed locate or a release covers nothing.
 */
#include "common/efi/pool.h"

namespace efi {

EFI_STATUS HandleBuffer::locate(const EFI_GUID& protocol) {
  release_handles();
  const EFI_STATUS status = platform::bs()->LocateHandleBuffer(ByProtocol, &protocol, nullptr, &count_, &handles_);
  if (EFI_ERROR(status)) {
    count_ = 0;
    handles_ = nullptr;
  }
  return status;
}

void HandleBuffer::release_handles() {
  platform::free_pool(handles_);
  handles_ = nullptr;
  count_ = 0;
}

}  // namespace efi
