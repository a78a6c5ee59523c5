#include "sim/pci/config_dump.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <tuple>

#include "common/uefi/pci.h"
#include "sim/input_file.h"

namespace sim::pci {
namespace {

constexpr size_t kConfigSize = 0x1000;
constexpr size_t kMaxText = 16u << 20;  // more than lspci prints for 256 buses
constexpr size_t kMaxLine = 4096;
constexpr size_t kMaxEntries = 8192;  // files in a dump folder

// A range that runs past the end of the string gives false, so callers can probe without testing
// the length first.
bool is_hex(const std::string& s, size_t from, size_t count) {
  if (from + count > s.size()) return false;
  for (size_t i = from; i < from + count; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Expects digits that is_hex has already accepted; other characters would give a meaningless
// value.
unsigned hex_value(const std::string& s, size_t from, size_t count) {
  unsigned v = 0;
  for (size_t i = from; i < from + count; ++i) {
    const int c = std::tolower(static_cast<unsigned char>(s[i]));
    v = v * 16 + static_cast<unsigned>(std::isdigit(c) ? c - '0' : c - 'a' + 10);
  }
  return v;
}

// "[DDDD:]BB:DD.F" at the start of `s`; *length is how far it reaches.
bool parse_address(const std::string& s, DumpedFunction* f, size_t* length) {
  size_t at = 0;
  const size_t colon = s.find(':');
  if (colon == std::string::npos) return false;
  const size_t second = s.find(':', colon + 1);
  const size_t space = s.find(' ');
  // A second colon counts as part of the address only if it comes before the first space.
  // "0000:00:1c.0" has colons at 4 and 7 and so carries a segment; in "00:1c.0 PCI bridge: x" the
  // second colon belongs to the description.
  if (second != std::string::npos && (space == std::string::npos || second < space)) {
    // A segment: 4 to 8 hexadecimal digits.
    if (colon < 4 || colon > 8 || !is_hex(s, 0, colon)) return false;
    f->segment = 0;
    for (size_t i = 0; i < colon; ++i) f->segment = f->segment * 16 + hex_value(s, i, 1);
    at = colon + 1;
  } else {
    f->segment = 0;
  }
  // Seven characters are needed from here: two for the bus, a colon, two for the device, a dot and
  // one for the function. The size test comes before the indexing that relies on it.
  if (!is_hex(s, at, 2) || s.size() < at + 7 || s[at + 2] != ':' || !is_hex(s, at + 3, 2) || s[at + 5] != '.' ||
      !is_hex(s, at + 6, 1))
    return false;
  const unsigned device = hex_value(s, at + 3, 2);
  const unsigned function = hex_value(s, at + 6, 1);
  // Two hexadecimal digits reach 255, so the range needs its own test: "00:20.0" is device 32 and
  // is refused. The segment may already have been written by then, so the result is usable only on
  // true.
  if (device > 31 || function > 7) return false;
  f->bus = static_cast<uint8_t>(hex_value(s, at, 2));
  f->device = static_cast<uint8_t>(device);
  f->function = static_cast<uint8_t>(function);
  *length = at + 7;
  return true;
}

std::string where(const std::string& file, size_t line) { return file + ":" + std::to_string(line); }

// Returns false in every case, so a caller can set the message and leave in one statement.
bool fail(std::string* error, const std::string& place, const std::string& why) {
  *error = place + ": " + why;
  return false;
}

// A hex dump line "OFF: b0 b1 ... b15": offset and the 16 bytes.
bool parse_dump_line(const std::string& line, unsigned* offset, std::vector<uint8_t>* bytes, std::string* why) {
  // Two or three digits cover offsets 00 to fff. A missing colon gives npos, which is above 3 and
  // fails here too.
  const size_t colon = line.find(':');
  if (colon < 2 || colon > 3 || !is_hex(line, 0, colon)) {
    *why = "not a device line or a line of configuration bytes";
    return false;
  }
  if (colon + 1 < line.size() && line[colon + 1] != ' ') {
    *why = "not a device line or a line of configuration bytes";
    return false;
  }
  *offset = hex_value(line, 0, colon);
  bytes->clear();
  size_t at = colon + 1;
  while (at < line.size()) {
    if (line[at] != ' ') {
      *why = "configuration bytes must be separated by single spaces";
      return false;
    }
    // Two digits must follow each space, so a trailing space is an error as well.
    if (!is_hex(line, at + 1, 2) || (at + 3 < line.size() && line[at + 3] != ' ')) {
      *why = "\"" + line.substr(at + 1, 3) + "\" is not a hexadecimal byte";
      return false;
    }
    bytes->push_back(static_cast<uint8_t>(hex_value(line, at + 1, 2)));
    at += 3;
  }
  if (bytes->size() != 16) {
    *why = "a line of configuration bytes holds 16 bytes, this one " + std::to_string(bytes->size());
    return false;
  }
  return true;
}

using Key = std::tuple<uint32_t, uint8_t, uint8_t, uint8_t>;
Key key_of(const DumpedFunction& f) { return {f.segment, f.bus, f.device, f.function}; }

bool check_function(const DumpedFunction& f, std::set<Key>* seen, std::string* error) {
  if (f.bytes.empty()) return fail(error, f.source, "a device without configuration bytes (capture with lspci -xxxx)");
  if (f.segment > 1)
    return fail(error, f.source,
                "segment " + std::to_string(f.segment) + " has no configuration window here (segments 0 and 1 only)");
  if (!seen->insert(key_of(f)).second) return fail(error, f.source, "the same function given twice");
  return true;
}

bool read_file(const std::string& path, size_t limit, std::string* out, std::string* error) {
  std::string why;
  switch (read_input_file(path, limit, out, &why)) {
    case FileRead::kRead: return true;
    case FileRead::kTooLarge: return fail(error, path, "is larger than " + std::to_string(limit) + " bytes");
    case FileRead::kCannotRead: break;
  }
  return fail(error, path, "cannot be read: " + why);
}

std::string base_name(const std::string& path) {
  // Trailing slashes are dropped first, so "/a/b/" gives "b"; a lone "/" is left for the step
  // below.
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string parent_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : base_name(path.substr(0, slash));
}

// A sysfs name "DDDD:BB:DD.F" and nothing else.
bool sysfs_name(const std::string& name, DumpedFunction* f) {
  size_t length = 0;
  // Differing first and last colons mean there are at least two, which makes the segment
  // mandatory: "0000:00:1c.0" is accepted, "00:1c.0" is not.
  return name.find(':') != name.rfind(':') && parse_address(name, f, &length) && length == name.size();
}

// Takes an address already parsed from the name and adds the bytes and the source to its own copy.
bool read_sysfs_file(const std::string& path, DumpedFunction f, std::vector<DumpedFunction>* out, std::set<Key>* seen,
                     std::string* error) {
  std::string bytes;
  if (!read_file(path, kConfigSize, &bytes, error)) {
    // This looks for the wording read_file uses for an oversized file; the two texts must change
    // together.
    if (error->find("is larger") != std::string::npos) *error = path + ": more than 4096 bytes of configuration space";
    return false;
  }
  f.bytes.assign(bytes.begin(), bytes.end());
  f.source = path;
  if (!check_function(f, seen, error)) return false;
  out->push_back(std::move(f));
  return true;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool read_folder(const std::string& folder, std::vector<DumpedFunction>* out, std::string* error) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return fail(error, folder, "cannot be read");
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    names.push_back(name);
    if (names.size() > kMaxEntries) break;
  }
  closedir(dir);
  if (names.size() > kMaxEntries)
    return fail(error, folder, "holds more than " + std::to_string(kMaxEntries) + " entries");
  std::sort(names.begin(), names.end());
  std::set<Key> seen;
  for (const std::string& name : names) {
    DumpedFunction f;
    const std::string path = folder + "/" + name;
    if (!sysfs_name(name, &f))
      return fail(error, path, "is not named after a PCI function (DDDD:BB:DD.F, as in /sys/bus/pci/devices)");
    const std::string file = is_directory(path) ? path + "/config" : path;
    if (!read_sysfs_file(file, f, out, &seen, error)) return false;
  }
  if (out->empty()) return fail(error, folder, "holds no configuration space file");
  return true;
}

}  // namespace

bool parse_lspci(const std::string& text, const std::string& file, std::vector<DumpedFunction>* out,
                 std::string* error) {
  std::set<Key> seen;
  DumpedFunction current;
  bool open = false;
  size_t line_number = 0;
  // Finishes the device being collected, if there is one. It is called on a blank line, at the
  // next device line and at the end, and does nothing when no device is open.
  auto close = [&]() {
    if (!open) return true;
    open = false;
    if (!check_function(current, &seen, error)) return false;
    out->push_back(std::move(current));
    // A moved-from object has unspecified contents, so it is reset before the next device uses it.
    current = DumpedFunction();
    return true;
  };
  // The bound includes the size itself, so text ending in a newline yields one last empty line,
  // which closes the open device. Without that newline, the position ends one past the size and
  // the loop stops.
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLine) return fail(error, where(file, line_number), "line longer than 4096 characters");
    // Blank lines end a device; indented lines are lspci -v details.
    if (line.empty()) {
      if (!close()) return false;
      continue;
    }
    // Skipping these lines leaves the device open, so its bytes may follow the details.
    if (line[0] == ' ' || line[0] == '\t') continue;
    DumpedFunction next;
    size_t length = 0;
    // The address form is tried first and cannot swallow a dump line: in "00: 86 80" a space
    // stands where the device digits must be.
    if (parse_address(line, &next, &length) && (length == line.size() || line[length] == ' ')) {
      if (!close()) return false;
      current = next;
      current.source = where(file, line_number);
      open = true;
      continue;
    }
    unsigned offset = 0;
    std::vector<uint8_t> bytes;
    std::string why;
    if (!parse_dump_line(line, &offset, &bytes, &why)) return fail(error, where(file, line_number), why);
    if (!open) return fail(error, where(file, line_number), "configuration bytes before any device line");
    // The offset must equal the number of bytes collected so far, which catches gaps, repeats and
    // reordered lines. After two lines of 16 bytes only offset 20 fits.
    if (offset != current.bytes.size()) {
      char expected[64];
      std::snprintf(expected, sizeof expected, "expected offset %zx, found %x", current.bytes.size(), offset);
      return fail(error, where(file, line_number), expected);
    }
    if (offset + bytes.size() > kConfigSize) return fail(error, where(file, line_number), "past 4096 bytes");
    current.bytes.insert(current.bytes.end(), bytes.begin(), bytes.end());
  }
  // Stores the last device when the text does not end in a newline.
  if (!close()) return false;
  if (out->empty()) return fail(error, file, "holds no device (capture with lspci -xxxx)");
  return true;
}

bool read_config_dump(const std::string& path, std::vector<DumpedFunction>* out, std::string* error) {
  // The readers only append, and their tests for an empty result look at the whole vector, so old
  // entries must go first. After a failure the vector may still hold functions read before it.
  out->clear();
  if (is_directory(path)) return read_folder(path, out, error);
  DumpedFunction f;
  const std::string name = base_name(path);
  std::set<Key> seen;
  if (sysfs_name(name, &f)) return read_sysfs_file(path, f, out, &seen, error);
  if (name == "config" && sysfs_name(parent_name(path), &f)) return read_sysfs_file(path, f, out, &seen, error);
  std::string text;
  if (!read_file(path, kMaxText, &text, error)) return false;
  // A zero byte cannot occur in lspci text, so this gives a useful hint for a raw file with an
  // unsuitable name instead of a parse error on its first line.
  if (text.find('\0') != std::string::npos)
    return fail(error, path, "is binary: name a sysfs configuration file after its function (DDDD:BB:DD.F)");
  return parse_lspci(text, path, out, error);
}

// Maps each function's bytes from offset 0 of its own configuration window. The segments are
// expected to have passed check_function, which admits only 0 and 1.
void publish_dump(const std::vector<DumpedFunction>& functions, Hardware& hardware) {
  for (const DumpedFunction& f : functions)
    hardware.map_physical(::pci::config_address(f.segment, f.bus, f.device, f.function, 0), f.bytes);
}

}  // namespace sim::pci
