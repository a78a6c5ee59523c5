// libefivar's device path formatter, the outside reference for our text form.
// Kept in its own file: efivar.h defines macros that clash with our UEFI names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reference {

// libefivar's text for the path held in `path` (read no further than its size),
// or "<error>" when libefivar refuses it.
std::string libefivar_text(const std::vector<uint8_t>& path);

}  // namespace reference
