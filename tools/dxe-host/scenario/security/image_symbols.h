// Where a function of a shipped image lies, from the link map that the firmware
// build writes beside each image (build/efi/NAME.map): for host steps that call
// a driver function no protocol publishes (the security driver's handler
// registration).
#pragma once

#include <cstdint>
#include <string>

namespace dxe_host {

// The image offset (RVA) of the first public symbol whose name contains
// `needle`; false with *why when the map cannot be read or holds no such symbol.
bool symbol_offset_from_map(const std::string& map_path, const std::string& needle, uint64_t* offset,
                            std::string* why);

}  // namespace dxe_host
