// Image entry of quillon-boot-driver.
#include "common/startup.h"
#include "launch/entry.h"

namespace {
// The launch services rely on UEFI 2.0 boot services.
constexpr UINT32 kMinimumSystemTableRevision = 0x20000;
}  // namespace

extern "C" EFI_STATUS EFIAPI QuillonBootDriverEntry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  if (system_table->Hdr.Revision < kMinimumSystemTableRevision) return EFI_INCOMPATIBLE_VERSION;
  startup::run(image_handle, system_table);
  return EFI_SUCCESS;
}
