// Image execution information records: refusals and audit findings in the
// image execution information table, the one-entry signature lists that go with
// them, and the authorizing db entry table.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/device_path.h"
#include "security/verify/state.h"

namespace security::verify {

// Appends an entry unless path is NULL or an entry with the same name and the
// same one-entry list is already there. Failures are silent.
void record_image_execution(UINT32 action, const CHAR16* name, const EFI_DEVICE_PATH_PROTOCOL* path,
                            const void* signature_list, UINTN signature_list_size);

// A new one-entry EFI_SIGNATURE_LIST of 44 + data_size bytes (owner all zero);
// the caller frees it with platform::free_pool.
[[nodiscard]] EFI_STATUS build_signature_list(const void* data, UINTN data_size, const EFI_GUID& type, void** list,
                                              UINTN* list_size);

// The list above around the context's current digest.
[[nodiscard]] EFI_STATUS build_digest_signature_list(const Context& context, void** list, UINTN* list_size);

// Records each certificate of a service certificate list (count byte, then
// 12-byte records: UINT32 length, UINT64 address) as an X.509 signature list.
void record_certificate_list(const void* buffer, UINTN buffer_size, UINT32 action, const CHAR16* name,
                             const EFI_DEVICE_PATH_PROTOCOL* path);

// Publishes the context's authorizing db entry, then clears it.
void publish_authorizing_entry(Context& context);

}  // namespace security::verify
