#include "hotplug/setup_variable.h"

#include "common/bytes.h"
#include "common/platform.h"

namespace hotplug {

SetupVariable::SetupVariable(const CHAR16* name, const EFI_GUID& guid, UINT8* buffer, UINTN capacity)
    : data_(buffer) {
  UINTN size = capacity;
  const EFI_STATUS status = platform::rt()->GetVariable(name, &guid, nullptr, &size, buffer);
  if (EFI_ERROR(status)) return;
  read_ = true;
  size_ = size < capacity ? size : capacity;
}

UINT8 SetupVariable::u8(UINTN offset) const {
  UINT8 value = 0;
  if (read_) bytes::read_u8(data_, size_, offset, &value);
  return value;
}

UINT16 SetupVariable::u16(UINTN offset) const {
  UINT16 value = 0;
  if (read_) bytes::read_u16(data_, size_, offset, &value);
  return value;
}

}  // namespace hotplug
