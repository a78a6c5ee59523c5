#include "tools/dxe-host/scenario/security/image_symbols.h"

#include <cstdlib>
#include <sstream>

#include "tools/dxe-host/core/input_file.h"

namespace dxe_host {
namespace {

constexpr size_t kMapLimit = 16u << 20;

bool hex_number(const std::string& text, uint64_t* out) {
  if (text.empty() || text.size() > 16) return false;
  char* end = nullptr;
  *out = std::strtoull(text.c_str(), &end, 16);
  return *end == '\0';
}

}  // namespace

// The map's lines: " Preferred load address is 0000000180000000", then one line
// per public symbol: " 0001:00002ed0  NAME  0000000180003ed0  object".
bool symbol_offset_from_map(const std::string& map_path, const std::string& needle, uint64_t* offset,
                            std::string* why) {
  std::string text;
  if (read_input_file(map_path, kMapLimit, &text, why) != FileRead::kRead) {
    *why = map_path + " cannot be read (the firmware build writes it beside the image)";
    return false;
  }
  std::istringstream lines(text);
  std::string line;
  bool have_base = false;
  uint64_t base = 0;
  while (std::getline(lines, line)) {
    const std::string marker = "Preferred load address is ";
    const size_t at = line.find(marker);
    if (at != std::string::npos) have_base = hex_number(line.substr(at + marker.size()), &base);
    if (!have_base || line.find(needle) == std::string::npos) continue;
    std::istringstream fields(line);
    std::string section, name, address;
    fields >> section >> name >> address;
    uint64_t va = 0;
    if (name.find(needle) == std::string::npos || !hex_number(address, &va) || va < base) continue;
    *offset = va - base;
    return true;
  }
  *why = map_path + " names no symbol " + needle;
  return false;
}

}  // namespace dxe_host
