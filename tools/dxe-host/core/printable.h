// Names that come from outside (file names, paths) as the tool prints them. In a
// text report a name must not forge a line ("signed.efi: EFI_SUCCESS") or drive
// the terminal (ESC sequences); in JSON it must stay valid UTF-8 and still say
// which bytes it was.
#pragma once

#include <string>
#include <string_view>

namespace dxe_host {

// Valid UTF-8: no stray continuation bytes, no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool is_utf8(std::string_view text);

// For text: every control character (C0, DEL, C1) and every byte that is not
// part of valid UTF-8 as a visible escape (\n, \r, \t, \xNN, \u0085), so a name
// prints on one line and as nothing but visible characters. Anything else is
// left as it is.
std::string printable(std::string_view text);

// For JSON: the text itself when it is valid UTF-8, else each byte that is not
// part of a valid character replaced by U+FFFD.
std::string utf8_or_replaced(std::string_view text);

}  // namespace dxe_host
