/*
 * Turns device path text into bytes in one pass: path_from_text splits at slashes, add_node checks
 * a node's name and arguments and appends it to a shared PathBuilder, and number does the range
 * checks. The first node that fails stops the parse with a message quoting it. The output is
 * written only when every node was accepted, so a refused text leaves the caller's bytes as they
 * were.
 */
#include "sim/pci/path_parse.h"

#include <cctype>

#include "sim/device_path_builder.h"

namespace sim::pci {
namespace {

// Reads all of the text or fails. Without 0x the digits are decimal, leading zeros included, and a
// bare "0x" is refused at its x.
bool number(const std::string& text, uint64_t limit, uint64_t* out) {
  if (text.empty()) return false;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const size_t from = hex ? 2 : 0;
  uint64_t value = 0;
  for (size_t i = from; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned digit = 0;
    if (std::isdigit(c)) {
      digit = c - '0';
    } else if (hex && std::isxdigit(c)) {
      digit = static_cast<unsigned>(std::tolower(c) - 'a' + 10);
    } else {
      return false;
    }
    const unsigned base = hex ? 16 : 10;
    // Tests before multiplying, so the value cannot wrap. With limit 255, "255" passes since 25 is
    // not above (255-5)/10 = 25, while "256" fails since 25 is above 24. The limit must be at
    // least 15, or the subtraction could wrap.
    if (value > (limit - digit) / base) return false;
    value = value * base + digit;
  }
  *out = value;
  return true;
}

// "PNP0A03" in the compressed EISA form, or a number.
bool acpi_hid(const std::string& text, uint32_t* out) {
  // PNP0A03 becomes 0x0A0341D0: the four hexadecimal digits in the high half, the packed letters
  // in the low half.
  if (text.size() == 7 && text.compare(0, 3, "PNP") == 0) {
    uint64_t product = 0;
    if (!number("0x" + text.substr(3), 0xFFFF, &product)) return false;
    *out = static_cast<uint32_t>(product << 16) | 0x41D0;
    return true;
  }
  uint64_t value = 0;
  if (!number(text, UINT32_MAX, &value)) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

// Keeps empty pieces, so a doubled or trailing separator shows up as an empty part that the
// callers refuse.
std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    const size_t end = text.find(by, at);
    parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return parts;
    at = end + 1;
  }
}

// The node must not be empty, as back() is called on it; path_from_text makes sure of that.
bool add_node(const std::string& node, PathBuilder& path, std::string* error) {
  const size_t open = node.find('(');
  if (open == std::string::npos || node.back() != ')') {
    *error = "\"" + node + "\" is not a Name(arguments) node";
    return false;
  }
  const std::string name = node.substr(0, open);
  std::vector<std::string> args = split(node.substr(open + 1, node.size() - open - 2), ',');
  for (std::string& a : args) {
    while (!a.empty() && a.front() == ' ') a.erase(a.begin());
    while (!a.empty() && a.back() == ' ') a.pop_back();
  }
  uint64_t a = 0, b = 0;
  auto bad = [&](const char* form) {
    *error = "\"" + node + "\" is not " + form;
    return false;
  };
  if (name == "PciRoot" || name == "PcieRoot") {
    if (args.size() != 1 || !number(args[0], UINT32_MAX, &a)) return bad("PciRoot(UID) with a 32-bit UID");
    if (name == "PciRoot") {
      path.pci_root(static_cast<uint32_t>(a));
    } else {
      path.pcie_root(static_cast<uint32_t>(a));
    }
    return true;
  }
  if (name == "Pci") {
    if (args.size() != 2 || !number(args[0], 0xFF, &a) || !number(args[1], 0xFF, &b))
      return bad("Pci(Device,Function) with byte values");
    path.pci(static_cast<uint8_t>(a), static_cast<uint8_t>(b));
    return true;
  }
  if (name == "Acpi") {
    uint32_t hid = 0;
    if (args.size() != 2 || !acpi_hid(args[0], &hid) || !number(args[1], UINT32_MAX, &b))
      return bad("Acpi(HID,UID)");
    path.acpi(hid, static_cast<uint32_t>(b));
    return true;
  }
  *error = "unknown node \"" + name + "\" (PciRoot, PcieRoot, Acpi and Pci are known; give other paths as bytes)";
  return false;
}

}  // namespace

bool path_from_text(const std::string& text, std::vector<uint8_t>* out, std::string* error) {
  PathBuilder path;
  // Splitting an empty text would give one empty node and an error, so it is passed by and yields
  // the end node alone.
  if (!text.empty()) {
    for (const std::string& node : split(text, '/')) {
      if (node.empty()) {
        *error = "empty node in \"" + text + "\"";
        return false;
      }
      if (!add_node(node, path, error)) return false;
    }
  }
  *out = path.end();
  return true;
}

}  // namespace sim::pci
