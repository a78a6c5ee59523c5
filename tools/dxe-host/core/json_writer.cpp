// The JSON writer of reports: one line or indented.
#include "tools/dxe-host/core/json.h"

#include <cstdio>

namespace dxe_host {
namespace json {

namespace {

void write_string(std::string& out, const std::string& s) {
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

void write_value(std::string& out, const Value& v, int indent, int level) {
  auto newline = [&](int l) {
    if (indent == 0) return;
    out.push_back('\n');
    out.append(static_cast<size_t>(indent * l), ' ');
  };
  switch (v.type()) {
    case Type::kNull: out += "null"; return;
    case Type::kBool: out += v.as_bool() ? "true" : "false"; return;
    case Type::kNumber: out += v.text(); return;
    case Type::kString: write_string(out, v.text()); return;
    case Type::kArray: {
      if (v.items().empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const Value& item : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        newline(level + 1);
        write_value(out, item, indent, level + 1);
      }
      newline(level);
      out.push_back(']');
      return;
    }
    case Type::kObject: {
      if (v.members().empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : v.members()) {
        if (!first) out.push_back(',');
        first = false;
        newline(level + 1);
        write_string(out, key);
        out += indent ? ": " : ":";
        write_value(out, member, indent, level + 1);
      }
      newline(level);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

std::string write(const Value& value, int indent) {
  std::string out;
  write_value(out, value, indent, 0);
  return out;
}

}  // namespace json
}  // namespace dxe_host
