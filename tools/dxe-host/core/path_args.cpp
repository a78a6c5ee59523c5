#include "tools/dxe-host/core/path_args.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>

#include "sim/bytes.h"
#include "sim/device_path_builder.h"
#include "sim/path_text.h"
#include "sim/text.h"

namespace dxe_host {
namespace {

// One node's largest length and a header: far enough for any single step of a walk.
constexpr size_t kGuardBytes = 0x10000 + 4;

struct KeptPaths {
  std::map<std::string, const EFI_DEVICE_PATH_PROTOCOL*> by_name;
  std::vector<std::shared_ptr<std::vector<uint8_t>>> copies;  // bytes handed to drivers
};

KeptPaths& kept_paths(Run& run) { return run.state<KeptPaths>(); }

// Splits at `separator` outside parentheses.
std::vector<std::string> split_top(const std::string& text, char separator) {
  std::vector<std::string> out(1);
  int depth = 0;
  for (char c : text) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == separator && depth == 0) {
      out.emplace_back();
      continue;
    }
    out.back().push_back(c);
  }
  return out;
}

bool number(const std::string& text, uint64_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  errno = 0;
  *out = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
  // A value that does not fit 64 bits comes back as the largest one, with ERANGE.
  return end != nullptr && *end == '\0' && text[0] != '-' && text[0] != '+' && errno != ERANGE;
}

bool hex_bytes(const std::string& text, std::vector<uint8_t>* out) {
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = text.substr(i, 2);
    const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
    if (*end != '\0') return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// One node of the text form into the builder.
bool parse_node(const std::string& node, sim::PathBuilder& path, std::string* why) {
  const size_t open = node.find('(');
  if (open == std::string::npos || node.back() != ')') {
    // A bare name is a file path node, as the text form prints one.
    if (node.empty()) {
      *why = "has an empty node";
      return false;
    }
    const auto text = sim::ucs2_from_utf8(node);
    if (!text) {
      *why = "has a file name that is not UTF-8 text";
      return false;
    }
    path.file(*text);
    return true;
  }
  const std::string name = node.substr(0, open);
  const std::vector<std::string> args = split_top(node.substr(open + 1, node.size() - open - 2), ',');
  std::vector<uint64_t> n(args.size(), 0);
  // `count` numbers, the first ones at most `limit` (the rest any 64-bit value).
  auto numbers = [&](size_t count, uint64_t limit = ~0ull, size_t limited = ~size_t{0}) {
    if (args.size() != count) {
      *why = name + "(...) takes " + std::to_string(count) + " values";
      return false;
    }
    for (size_t i = 0; i < count; ++i) {
      if (!number(args[i], &n[i])) {
        *why = name + "(...): \"" + args[i] + "\" is not a number";
        return false;
      }
      if (i < limited && n[i] > limit) {
        *why = name + "(...): " + args[i] + " does not fit its field";
        return false;
      }
    }
    return true;
  };
  auto guid_at = [&](size_t i, EFI_GUID* g) {
    const auto parsed = i < args.size() ? sim::guid_from_string(args[i]) : std::nullopt;
    if (!parsed) {
      *why = name + "(...) needs a GUID";
      return false;
    }
    *g = *parsed;
    return true;
  };
  EFI_GUID g{};
  if (name == "PciRoot" || name == "PcieRoot") {
    if (!numbers(1, 0xFFFFFFFF)) return false;
    name == "PciRoot" ? path.pci_root(static_cast<uint32_t>(n[0])) : path.pcie_root(static_cast<uint32_t>(n[0]));
  } else if (name == "Pci") {
    if (!numbers(2, 0xFF)) return false;
    path.pci(static_cast<uint8_t>(n[0]), static_cast<uint8_t>(n[1]));
  } else if (name == "MemoryMapped") {
    if (!numbers(3, 0xFFFFFFFF, 1)) return false;
    path.memory_mapped(static_cast<uint32_t>(n[0]), n[1], n[2]);
  } else if (name == "Offset") {
    if (!numbers(2)) return false;
    path.offset_range(n[0], n[1]);
  } else if (name == "Sata") {
    if (!numbers(3, 0xFFFF)) return false;
    path.sata(static_cast<uint16_t>(n[0]), static_cast<uint16_t>(n[1]), static_cast<uint16_t>(n[2]));
  } else if (name == "USB") {
    if (!numbers(2, 0xFF)) return false;
    path.usb(static_cast<uint8_t>(n[0]), static_cast<uint8_t>(n[1]));
  } else if (name == "Fv" || name == "FvFile" || name == "VenMedia" || name == "VenHw" || name == "VenMsg") {
    if (args.size() != 1 || !guid_at(0, &g)) return false;
    if (name == "Fv") path.fv(g);
    if (name == "FvFile") path.fv_file(g);
    if (name == "VenMedia") path.vendor_media(g);
    if (name == "VenHw") path.vendor(1, g);
    if (name == "VenMsg") path.vendor(3, g);
  } else if (name == "HD") {
    // HD(partition,GPT,signature,start,size) or HD(partition,MBR,signature,start,size)
    uint64_t partition = 0, start = 0, size = 0, mbr = 0;
    if (args.size() != 5 || !number(args[0], &partition) || !number(args[3], &start) || !number(args[4], &size) ||
        partition > 0xFFFFFFFF) {
      *why = "HD(...) takes partition, GPT or MBR, signature, start, size";
      return false;
    }
    if (args[1] == "GPT") {
      if (!guid_at(2, &g)) return false;
      path.hard_drive(static_cast<uint32_t>(partition), start, size, g);
    } else if (args[1] == "MBR" && number(args[2], &mbr) && mbr <= 0xFFFFFFFF) {
      path.hard_drive_mbr(static_cast<uint32_t>(partition), start, size, static_cast<uint32_t>(mbr));
    } else {
      *why = "HD(...) takes GPT and a GUID, or MBR and a number";
      return false;
    }
  } else if (name == "MAC") {
    std::vector<uint8_t> address;
    uint64_t if_type = 1;
    if (args.empty() || args.size() > 2 || !hex_bytes(args[0], &address) || address.size() > 32 ||
        (args.size() == 2 && !number(args[1], &if_type))) {
      *why = "MAC(...) takes hex digits of up to 32 bytes and an interface type";
      return false;
    }
    path.mac(address, static_cast<uint8_t>(if_type));
  } else if (name == "Path") {
    // Path(type,subtype,hex data): any node.
    uint64_t type = 0, subtype = 0;
    std::vector<uint8_t> data;
    if (args.size() < 2 || args.size() > 3 || !number(args[0], &type) || !number(args[1], &subtype) || type > 0xFF ||
        subtype > 0xFF || (args.size() == 3 && !hex_bytes(args[2], &data)) || data.size() > 0xFFFB) {
      *why = "Path(...) takes a type, a subtype and hex data";
      return false;
    }
    path.node(static_cast<uint8_t>(type), static_cast<uint8_t>(subtype), data);
  } else {
    *why = "has a node this tool does not read: " + name +
           "(...) (known: PciRoot, PcieRoot, Pci, MemoryMapped, Offset, Sata, USB, Fv, FvFile, VenMedia, VenHw, "
           "VenMsg, HD, MAC, Path, and file names)";
    return false;
  }
  return true;
}

}  // namespace

bool parse_path_text(const std::string& text, std::vector<uint8_t>* out, std::string* why) {
  sim::PathBuilder path;
  if (!text.empty())
    for (const std::string& node : split_top(text, '/'))
      if (!parse_node(node, path, why)) return false;
  *out = path.end();
  return true;
}

std::vector<uint8_t> read_path_nodes(const Args& holder, const std::string& key) {
  sim::PathBuilder path;
  for (const Args& node : holder.objects(key)) {
    const auto number_at = [&](const std::string& name, size_t index) {
      const auto& items = node.array(name);
      if (index >= items.size()) node.fail_at(name, "needs " + std::to_string(index + 1) + " values");
      return Args::to_u64(items[index], name);
    };
    if (node.has("pci_root")) {
      path.pci_root(static_cast<uint32_t>(node.u64("pci_root")));
    } else if (node.has("pci")) {
      path.pci(static_cast<uint8_t>(number_at("pci", 0)), static_cast<uint8_t>(number_at("pci", 1)));
    } else if (node.has("offset_range")) {
      path.offset_range(number_at("offset_range", 0), number_at("offset_range", 1));
    } else if (node.has("memory_mapped")) {
      path.memory_mapped(static_cast<uint32_t>(number_at("memory_mapped", 0)), number_at("memory_mapped", 1),
                         number_at("memory_mapped", 2));
    } else if (node.has("sata")) {
      path.sata(static_cast<uint16_t>(number_at("sata", 0)), static_cast<uint16_t>(number_at("sata", 1)),
                static_cast<uint16_t>(number_at("sata", 2)));
    } else if (node.has("hard_drive")) {
      path.hard_drive(static_cast<uint32_t>(number_at("hard_drive", 0)), number_at("hard_drive", 1),
                      number_at("hard_drive", 2), node.guid("signature"));
    } else if (node.has("fv")) {
      path.fv(node.guid("fv"));
    } else if (node.has("fv_file")) {
      path.fv_file(node.guid("fv_file"));
    } else if (node.has("vendor_media")) {
      path.vendor_media(node.guid("vendor_media"));
    } else if (node.has("file")) {
      path.file(node.u16("file"));
    } else if (node.has("mac")) {
      path.mac(node.bytes("mac"));
    } else if (node.has("raw")) {
      path.raw(node.bytes("raw"));
    } else {
      node.fail(
          "is no known node (pci_root, pci, offset_range, memory_mapped, sata, hard_drive, fv, fv_file, "
          "vendor_media, file, mac, raw)");
    }
    node.done();
  }
  return path.end();
}

PathArg read_path_arg(const Args& holder, const std::string& key) {
  PathArg out;
  if (!holder.has(key) || holder.value(key).is(json::Type::kNull)) {
    holder.accept(key);
    return out;
  }
  const json::Value& v = holder.value(key);
  if (v.is(json::Type::kString)) {
    std::string why;
    if (!parse_path_text(v.text(), &out.bytes, &why)) holder.fail_at(key, why);
    out.kind = PathArg::Kind::kBytes;
  } else if (v.is(json::Type::kArray)) {
    out.bytes = read_path_nodes(holder, key);
    out.kind = PathArg::Kind::kBytes;
  } else if (v.is(json::Type::kObject)) {
    const Args form = holder.object(key);
    if (form.has("bytes")) {
      out.bytes = form.bytes("bytes");
      out.kind = PathArg::Kind::kBytes;
    } else if (form.has("kept")) {
      out.kept = form.string("kept");
      out.kind = PathArg::Kind::kKept;
    } else {
      holder.fail_at(key, "must be null, text, an array of nodes, {\"bytes\": ...} or {\"kept\": name}");
    }
    form.done();
  } else {
    holder.fail_at(key, "must be null, text, an array of nodes, {\"bytes\": ...} or {\"kept\": name}");
  }
  return out;
}

std::vector<uint8_t> read_path_bytes(const Args& holder, const std::string& key) {
  const PathArg arg = read_path_arg(holder, key);
  if (arg.kind != PathArg::Kind::kBytes) holder.fail_at(key, "must be a device path: text, nodes or {\"bytes\": ...}");
  return arg.bytes;
}

const EFI_DEVICE_PATH_PROTOCOL* resolve_path(Run& run, const PathArg& arg, bool* missing) {
  if (missing) *missing = false;
  KeptPaths& kept = kept_paths(run);
  switch (arg.kind) {
    case PathArg::Kind::kNull: return nullptr;
    case PathArg::Kind::kBytes: {
      // Zeros behind the given bytes: a walk that runs past them (no end node,
      // or a node length reaching beyond) meets a node of length 0, which ends
      // every walk, before it can leave the copy.
      auto copy = std::make_shared<std::vector<uint8_t>>(arg.bytes);
      copy->resize(copy->size() + kGuardBytes, 0);
      kept.copies.push_back(copy);
      return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(copy->data());
    }
    case PathArg::Kind::kKept: {
      auto it = kept.by_name.find(arg.kept);
      if (it == kept.by_name.end()) {
        if (missing) *missing = true;
        return nullptr;
      }
      return it->second;
    }
  }
  return nullptr;
}

void keep_path(Run& run, const std::string& name, const EFI_DEVICE_PATH_PROTOCOL* path) {
  kept_paths(run).by_name[name] = path;
}

std::string describe_path(const EFI_DEVICE_PATH_PROTOCOL* path) {
  return path == nullptr ? "NULL" : sim::path_text(path);
}

}  // namespace dxe_host

namespace dxe_host {

std::string describe_path_bytes(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> copy = bytes;
  copy.resize(copy.size() + kGuardBytes, 0);
  return sim::path_text(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(copy.data()));
}

}  // namespace dxe_host
