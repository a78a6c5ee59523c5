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

// UCS-2 text and UTF-8: the one conversion of the host side (names of variables,
// files and FFS user interfaces, scenario strings, reports). Each UCS-2 code unit
// becomes one UTF-8 sequence of one to three bytes.
std::string to_utf8(const CHAR16* text);
std::string to_utf8(std::u16string_view text);
// UTF-8 to UCS-2; nullopt when the text has a part UCS-2 cannot hold: a
// malformed sequence (stray or missing continuation byte, overlong form), a
// surrogate or a character beyond U+FFFF.
std::optional<std::u16string> ucs2_from_utf8(std::string_view text);
// The same, with each byte that starts no UCS-2 character replaced.
std::u16string ucs2_from_utf8_lossy(std::string_view text, char16_t replacement = u'_');

// "EFI_SUCCESS", "EFI_ACCESS_DENIED", ...; unknown values as hex.
std::string status_name(EFI_STATUS status);

std::string hex(const void* data, size_t size);

}  // namespace sim
