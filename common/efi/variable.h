// The variable reads every driver uses (GetVariable through the platform layer):
//  - read_variable: the two-call read into a new pool buffer the caller owns;
//  - read_variable_into: one call into a buffer the caller gives;
//  - read_fixed_variable: a 1-, 2-, 4- or 8-byte variable of exactly that size.
// A GetVariable that reports success with more bytes than the buffer it was given
// has written past it or lies about the size: the read fails with
// EFI_DEVICE_ERROR and nothing of it is used.
#pragma once

#include "common/efi/byte_view.h"
#include "common/efi/pool.h"
#include "common/uefi/base.h"

namespace efi {

struct VariableData {
  PoolPtr<UINT8> data;  // empty unless the read succeeded
  UINTN size = 0;
  ByteView view() const { return ByteView(data.get(), size); }
};

// Sizes the variable (GetVariable with no buffer), allocates that much pool and
// reads it. Any first answer but EFI_BUFFER_TOO_SMALL is returned unchanged (no
// buffer); a failed allocation gives EFI_OUT_OF_RESOURCES; a failed second read
// frees the buffer and returns its error; a second read reporting more bytes than
// the buffer holds frees it and gives EFI_DEVICE_ERROR. `attributes`, when given,
// receives the variable's attributes.
[[nodiscard]] EFI_STATUS read_variable(const CHAR16* name, const EFI_GUID& vendor, VariableData* out,
                                       UINT32* attributes = nullptr);

// One GetVariable into `buffer` of `capacity` bytes; *size receives the bytes
// read (0 on any error). A variable larger than the buffer gives
// EFI_BUFFER_TOO_SMALL, as GetVariable says.
[[nodiscard]] EFI_STATUS read_variable_into(const CHAR16* name, const EFI_GUID& vendor, void* buffer, UINTN capacity,
                                            UINTN* size, UINT32* attributes = nullptr);

// Reads a variable of exactly `size` bytes into `value`; any other size gives
// EFI_BAD_BUFFER_SIZE (larger: EFI_BUFFER_TOO_SMALL from GetVariable). `value`
// is written only on success.
[[nodiscard]] EFI_STATUS read_exact_variable(const CHAR16* name, const EFI_GUID& vendor, void* value, UINTN size,
                                             UINT32* attributes = nullptr);

template <typename T>
[[nodiscard]] EFI_STATUS read_fixed_variable(const CHAR16* name, const EFI_GUID& vendor, T* value,
                                             UINT32* attributes = nullptr) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
  return read_exact_variable(name, vendor, value, sizeof(T), attributes);
}

// SetVariable with attributes 0, size 0 and no data.
[[nodiscard]] EFI_STATUS delete_variable(const CHAR16* name, const EFI_GUID& vendor);

}  // namespace efi
