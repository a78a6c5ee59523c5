// Host-side helpers: GUID text, UCS-2 strings, status names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/uefi/base.h"

namespace sim {

// "8BE4DF61-93CA-11D2-AA0D-00E098032B8C" (upper case unless lower is set).
std::string guid_to_string(const EFI_GUID& guid, bool lower = false);
std::optional<EFI_GUID> guid_from_string(std::string_view text);

std::u16string to_u16(std::string_view ascii);
std::string to_utf8(const CHAR16* text);
std::string to_utf8(std::u16string_view text);

// "EFI_SUCCESS", "EFI_ACCESS_DENIED", ...; unknown values as hex.
std::string status_name(EFI_STATUS status);

std::string hex(const void* data, size_t size);

}  // namespace sim
