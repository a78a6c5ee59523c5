// A setup variable read into a caller's buffer of fixed size. Fields outside the
// data actually returned read as 0, which is what an unset field means.
#pragma once

#include "common/uefi/base.h"

namespace hotplug {

class SetupVariable {
 public:
  // Reads the variable; a variable larger than `capacity` (or absent) is not read.
  SetupVariable(const CHAR16* name, const EFI_GUID& guid, UINT8* buffer, UINTN capacity);
  bool read() const { return read_; }
  UINT8 u8(UINTN offset) const;
  UINT16 u16(UINTN offset) const;

 private:
  const UINT8* data_;
  UINTN size_ = 0;
  bool read_ = false;
};

}  // namespace hotplug
