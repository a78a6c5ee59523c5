/*
 * Reads a setup variable into the caller's buffer and keeps a view of it, so the buffer must
 * outlive the object.
 */
#include "hotplug/setup_variable.h"

#include "common/efi/variable.h"

namespace hotplug {

SetupVariable::SetupVariable(const CHAR16* name, const EFI_GUID& guid, UINT8* buffer, UINTN capacity)
    : was_read(false) {
  UINTN size = 0;
  if (EFI_ERROR(efi::read_variable_into(name, guid, buffer, capacity, &size))) return;
  was_read = true;
  fields = efi::ByteView(buffer, size);
}

}  // namespace hotplug
