#include "tools/dxe-host/core/args.h"

#include "sim/text.h"
#include "tools/dxe-host/core/input_file.h"
#include "tools/dxe-host/core/names.h"
#include "tools/dxe-host/core/run.h"

namespace dxe_host {
namespace {

constexpr int kMaxDataDepth = 8;
constexpr size_t kMaxDataFile = 64u << 20;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<uint64_t> parse_hex(const std::string& s) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    if (s.size() > 18) return std::nullopt;
    uint64_t v = 0;
    for (size_t i = 2; i < s.size(); ++i) {
      const int d = hex_digit(s[i]);
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<uint64_t>(d);
    }
    return v;
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> parse_hex_bytes(const std::string& s) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : s) {
    if (c == ' ' || c == ':' || c == '\n' || c == '\t') {
      if (high >= 0) return std::nullopt;  // a separator inside a byte
      continue;
    }
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + d));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return out;
}

void append_le(std::vector<uint8_t>& out, uint64_t value, unsigned size) {
  for (unsigned i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

Args::Args(const json::Value& object, std::string what, std::string base_folder, const Options* options)
    : object_(object), what_(std::move(what)), base_folder_(std::move(base_folder)), options_(options) {
  if (!object_.is(json::Type::kObject)) throw InputError(object_.place(), what_ + " must be an object");
}

const Options& Args::options() const {
  static const Options defaults;
  return options_ != nullptr ? *options_ : defaults;
}

bool Args::has(const std::string& key) const { return object_.find(key) != nullptr; }

void Args::fail(const std::string& what) const { throw InputError(place(), what_ + ": " + what); }

void Args::fail_at(const std::string& key, const std::string& what) const {
  const json::Value* v = object_.find(key);
  throw InputError(v ? v->place() : place(), what_ + ": \"" + key + "\" " + what);
}

const json::Value& Args::value(const std::string& key) const {
  const json::Value* v = object_.find(key);
  if (v == nullptr) fail("needs \"" + key + "\"");
  used_.insert(key);
  return *v;
}

std::string Args::string(const std::string& key) const {
  const json::Value& v = value(key);
  if (!v.is(json::Type::kString)) fail_at(key, std::string("must be a string, not ") + json::type_name(v.type()));
  return v.text();
}

uint64_t Args::to_u64(const json::Value& v, const std::string& what) {
  if (v.is(json::Type::kNumber)) {
    if (auto n = v.as_u64()) return *n;
    throw InputError(v.place(), what + " must be a whole number from 0 to 2^64-1, not " + v.text());
  }
  if (v.is(json::Type::kString)) {
    if (auto n = parse_hex(v.text())) return *n;
    throw InputError(v.place(), what + " must be a number or a \"0x...\" hex string, not \"" + v.text() + "\"");
  }
  throw InputError(v.place(), what + " must be a number, not " + json::type_name(v.type()));
}

uint64_t Args::u64(const std::string& key) const { return to_u64(value(key), what_ + ": \"" + key + "\""); }

bool Args::boolean(const std::string& key) const {
  const json::Value& v = value(key);
  if (!v.is(json::Type::kBool)) fail_at(key, "must be true or false");
  return v.as_bool();
}

EFI_GUID Args::to_guid(const json::Value& v, const std::string& what) {
  if (!v.is(json::Type::kString)) throw InputError(v.place(), what + " must be a GUID string");
  if (auto g = sim::guid_from_string(v.text())) return *g;
  if (auto g = guid_by_name(v.text())) return *g;
  throw InputError(v.place(),
                   what + ": \"" + v.text() + "\" is neither a GUID (8-4-4-4-12 hex digits) nor a known GUID name");
}

EFI_GUID Args::guid(const std::string& key) const { return to_guid(value(key), what_ + ": \"" + key + "\""); }

std::u16string Args::u16(const std::string& key) const {
  const std::string s = string(key);
  auto u = sim::ucs2_from_utf8(s);
  if (!u) fail_at(key, "has characters that UCS-2 cannot hold");
  return *u;
}

std::vector<uint8_t> Args::to_bytes(const json::Value& v, const std::string& what, int depth) const {
  if (depth > kMaxDataDepth) throw InputError(v.place(), what + ": data nested too deeply");
  switch (v.type()) {
    case json::Type::kString: {
      auto b = parse_hex_bytes(v.text());
      if (!b) throw InputError(v.place(), what + ": \"" + v.text() + "\" is not hex bytes (like \"01 ff 3c\")");
      return *b;
    }
    case json::Type::kNumber: {
      auto n = v.as_u64();
      if (!n || *n > 255) throw InputError(v.place(), what + ": a byte must be 0 to 255");
      return {static_cast<uint8_t>(*n)};
    }
    case json::Type::kArray: {
      std::vector<uint8_t> out;
      for (const json::Value& item : v.items()) {
        auto part = to_bytes(item, what, depth + 1);
        out.insert(out.end(), part.begin(), part.end());
      }
      return out;
    }
    case json::Type::kObject: {
      if (v.members().size() != 1)
        throw InputError(v.place(),
                         what + ": a data form has exactly one member (utf16, ascii, u8, u16, u32, u64, guid, file)");
      const auto& [form, inner] = v.members().front();
      const std::string label = what + ": \"" + form + "\"";
      std::vector<uint8_t> out;
      if (form == "utf16" || form == "ascii") {
        if (!inner.is(json::Type::kString)) throw InputError(inner.place(), label + " takes a string");
        auto u = sim::ucs2_from_utf8(inner.text());
        if (!u) throw InputError(inner.place(), label + " has characters that UCS-2 cannot hold");
        for (char16_t c : *u) {
          if (form == "ascii" && c > 0x7F) throw InputError(inner.place(), label + " has a non-ASCII character");
          append_le(out, c, form == "ascii" ? 1 : 2);
        }
        if (form == "utf16") append_le(out, 0, 2);
        return out;
      }
      const unsigned width = form == "u8" ? 1 : form == "u16" ? 2 : form == "u32" ? 4 : form == "u64" ? 8 : 0;
      if (width != 0) {
        const uint64_t n = to_u64(inner, label);
        if (width < 8 && n >> (8 * width) != 0) throw InputError(inner.place(), label + " does not fit " + form);
        append_le(out, n, width);
        return out;
      }
      if (form == "guid") {
        const EFI_GUID g = to_guid(inner, label);
        const auto* p = reinterpret_cast<const uint8_t*>(&g);
        return std::vector<uint8_t>(p, p + sizeof g);
      }
      if (form == "file") {
        if (!inner.is(json::Type::kString)) throw InputError(inner.place(), label + " takes a path");
        const std::string file =
            inner.text().empty() || inner.text()[0] == '/' ? inner.text() : base_folder_ + inner.text();
        std::vector<uint8_t> data;
        std::string why;
        switch (read_input_file(file, kMaxDataFile, &data, &why)) {
          case FileRead::kCannotRead:
            throw InputError(inner.place(), label + ": cannot read " + file + " (" + why + ")");
          case FileRead::kTooLarge: throw InputError(inner.place(), label + ": " + file + " is over 64 MB");
          case FileRead::kRead: break;
        }
        return data;
      }
      throw InputError(v.place(),
                       what + ": unknown data form \"" + form + "\" (utf16, ascii, u8, u16, u32, u64, guid, file)");
    }
    default:
      throw InputError(v.place(),
                       what + ": data must be hex, a byte array or a data form, not " + json::type_name(v.type()));
  }
}

std::vector<uint8_t> Args::bytes(const std::string& key) const {
  return to_bytes(value(key), what_ + ": \"" + key + "\"");
}

uint32_t Args::attributes(const std::string& key) const {
  const json::Value& v = value(key);
  auto name_bit = [&](const std::string& name, const json::Value& at) -> uint32_t {
    if (name == "NV") return EFI_VARIABLE_NON_VOLATILE;
    if (name == "BS") return EFI_VARIABLE_BOOTSERVICE_ACCESS;
    if (name == "RT") return EFI_VARIABLE_RUNTIME_ACCESS;
    if (name == "AT") return EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
    throw InputError(at.place(), what_ + ": \"" + key + "\": unknown attribute \"" + name + "\" (NV, BS, RT, AT)");
  };
  if (v.is(json::Type::kNumber)) {
    const uint64_t n = to_u64(v, what_ + ": \"" + key + "\"");
    if (n > UINT32_MAX) fail_at(key, "does not fit 32 bits");
    return static_cast<uint32_t>(n);
  }
  uint32_t bits = 0;
  if (v.is(json::Type::kString)) {
    if (v.text().rfind("0x", 0) == 0) return static_cast<uint32_t>(to_u64(v, what_ + ": \"" + key + "\""));
    size_t start = 0;
    const std::string& s = v.text();
    while (start <= s.size()) {
      const size_t plus = s.find('+', start);
      const std::string name = s.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
      bits |= name_bit(name, v);
      if (plus == std::string::npos) break;
      start = plus + 1;
    }
    return bits;
  }
  if (v.is(json::Type::kArray)) {
    for (const json::Value& item : v.items()) {
      if (!item.is(json::Type::kString)) throw InputError(item.place(), what_ + ": attribute names are strings");
      bits |= name_bit(item.text(), item);
    }
    return bits;
  }
  fail_at(key, "must be a number or attribute names like \"NV+BS+RT\"");
}

std::string Args::path(const std::string& key) const {
  const std::string p = string(key);
  if (p.empty()) fail_at(key, "is an empty path");
  return p[0] == '/' ? p : base_folder_ + p;
}

Args Args::object(const std::string& key) const {
  const json::Value& v = value(key);
  return Args(v, what_ + ": \"" + key + "\"", base_folder_, options_);
}

const std::vector<json::Value>& Args::array(const std::string& key) const {
  const json::Value& v = value(key);
  if (!v.is(json::Type::kArray)) fail_at(key, std::string("must be an array, not ") + json::type_name(v.type()));
  return v.items();
}

std::vector<Args> Args::objects(const std::string& key) const {
  std::vector<Args> out;
  const auto& items = array(key);
  for (size_t i = 0; i < items.size(); ++i)
    out.emplace_back(items[i], what_ + ": \"" + key + "\"[" + std::to_string(i) + "]", base_folder_, options_);
  return out;
}

std::string Args::string_or(const std::string& key, const std::string& fallback) const {
  return has(key) ? string(key) : fallback;
}

uint64_t Args::u64_or(const std::string& key, uint64_t fallback) const { return has(key) ? u64(key) : fallback; }

bool Args::boolean_or(const std::string& key, bool fallback) const { return has(key) ? boolean(key) : fallback; }

void Args::only(const std::vector<std::string>& known) const {
  for (const auto& [key, v] : object_.members()) {
    bool listed = used_.count(key) != 0;
    for (const std::string& k : known) listed = listed || k == key;
    if (!listed) throw InputError(object_.key_place(key), what_ + ": unknown member \"" + key + "\"");
  }
}

void Args::done() const {
  for (const auto& [key, v] : object_.members())
    if (used_.count(key) == 0) throw InputError(object_.key_place(key), what_ + ": unknown member \"" + key + "\"");
}

}  // namespace dxe_host
