/*
 * Reads and deletes UEFI variables through the runtime services. The pool read asks for the size
 * and then fetches, while the exact-size read goes through the one-call read and a small local
 * buffer. Both fetches compare the size reported back with the capacity they passed in.
 */
#include "common/efi/variable.h"

#include "common/mem.h"
#include "common/platform.h"

namespace efi {
namespace {

constexpr UINTN kLargestFixedVariable = 8;

EFI_STATUS get_variable(const CHAR16* name, const EFI_GUID& vendor, UINT32* attributes, UINTN* size, void* data) {
  return platform::rt()->GetVariable(name, &vendor, attributes, size, data);
}

}  // namespace

EFI_STATUS read_variable(const CHAR16* name, const EFI_GUID& vendor, VariableData* out, UINT32* attributes) {
  out->data.reset();
  out->size = 0;
  UINTN needed = 0;
  EFI_STATUS status = get_variable(name, vendor, nullptr, &needed, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) return status;
  PoolPtr<UINT8> data = PoolPtr<UINT8>::allocate(needed);
  if (!data) return EFI_OUT_OF_RESOURCES;
  // got goes in as the capacity and comes back as the bytes read, so needed keeps the allocated
  // size for the check below. A variable that shrank between the two calls just gives a smaller
  // size.
  UINTN got = needed;
  status = get_variable(name, vendor, attributes, &got, data.get());
  if (EFI_ERROR(status)) return status;
  if (got > needed) return EFI_DEVICE_ERROR;
  out->data.reset(data.release());
  out->size = got;
  return status;
}

EFI_STATUS read_variable_into(const CHAR16* name, const EFI_GUID& vendor, void* buffer, UINTN capacity, UINTN* size,
                              UINT32* attributes) {
  UINTN got = capacity;
  *size = 0;
  const EFI_STATUS status = get_variable(name, vendor, attributes, &got, buffer);
  if (EFI_ERROR(status)) return status;
  if (got > capacity) return EFI_DEVICE_ERROR;
  *size = got;
  return status;
}

EFI_STATUS read_exact_variable(const CHAR16* name, const EFI_GUID& vendor, void* value, UINTN size,
                               UINT32* attributes) {
  if (size > kLargestFixedVariable) return EFI_INVALID_PARAMETER;
  // The bytes land here first, so a short variable, say 2 bytes for a 4-byte request, fails
  // without touching the caller's value.
  UINT8 bytes[kLargestFixedVariable] = {};
  UINTN got = 0;
  const EFI_STATUS status = read_variable_into(name, vendor, bytes, size, &got, attributes);
  if (EFI_ERROR(status)) return status;
  if (got != size) return EFI_BAD_BUFFER_SIZE;
  mem::copy(value, bytes, size);
  return status;
}

EFI_STATUS delete_variable(const CHAR16* name, const EFI_GUID& vendor) {
  return platform::rt()->SetVariable(name, &vendor, 0, 0, nullptr);
}

}  // namespace efi
