// Signature database matching: "db", "dbx" and "dbt" searched for the current
// image digest, and signed-data blocks checked against their entries through the
// signature service.
#pragma once

#include "common/efi/variable.h"
#include "common/uefi/base.h"
#include "common/uefi/signature_service.h"
#include "security/verify/state.h"

namespace security::verify {

// GetVariable of a database under EFI_IMAGE_SECURITY_DATABASE_GUID into a new
// pool buffer (empty unless the status is a success with data).
[[nodiscard]] EFI_STATUS read_database(const CHAR16* name, efi::VariableData* data);

// True when the context's current digest is listed in the database.
[[nodiscard]] BOOLEAN digest_lookup(const Context& context, const CHAR16* name);

// The digest algorithms (bit 1 << index, SHA-256 to SHA-512) whose digest lookup
// in the database can hit: it holds a list of that digest's signature type where
// the lookup walks. Every bit when the database exists but cannot be read (an
// unreadable "dbx" forbids every digest).
[[nodiscard]] UINT32 digest_lookups_that_can_hit(const CHAR16* name);

// True when an entry of the database answers the operation for the signed data:
// accepted (1, "db"), forbidden (12, "dbx") or time-stamped (16, "dbt"). Writes the
// context's signing time and, on an operation-1 acceptance, its authorizing entry.
[[nodiscard]] BOOLEAN database_check(Context& context, SIGNATURE_SERVICE_PROTOCOL* service, const void* signed_data,
                                     UINTN signed_data_size, const CHAR16* name, UINT8 operation);

// Seconds since 1970-01-01 00:00:00 of the first seven fields of an EFI_TIME;
// EFI_INVALID_PARAMETER (and 0) for a field out of range.
[[nodiscard]] EFI_STATUS time_to_seconds(const EFI_TIME& time, INT64* seconds);

}  // namespace security::verify
