// A setup variable read into a caller's buffer of fixed size. Fields outside the
// data actually returned read as 0, which is what an unset field means.
#pragma once

#include "common/efi/byte_view.h"
#include "common/uefi/base.h"

namespace hotplug {

struct SetupVariable {
  // Reads the variable; one that is absent, larger than `capacity` or that the
  // store cannot give is not read.
  SetupVariable(const CHAR16* name, const EFI_GUID& guid, UINT8* buffer, UINTN capacity);
  // Whether the variable was read: when not, its fields keep their presets.
  bool was_read;
  // The bytes read (none when not read), for "or zero" reads of its fields.
  efi::ByteView fields;
};

}  // namespace hotplug
