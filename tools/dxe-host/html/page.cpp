#include "tools/dxe-host/html/page.h"

#include <cstdio>
#include <fstream>

#include "tools/dxe-host/html/html.h"

namespace dxe_host::html {
namespace {

const json::Value& null_value() {
  static const json::Value kNull;
  return kNull;
}

const std::vector<json::Value>& no_items() {
  static const std::vector<json::Value> kNone;
  return kNone;
}

// Plain colours and a system font; nothing is fetched.
constexpr const char* kStyle = R"css(
body { font: 14px/1.45 system-ui, sans-serif; margin: 24px; color: #1d232b; background: #fff; }
h1 { font-size: 20px; margin: 0 0 4px; }
h2 { font-size: 16px; margin: 28px 0 8px; border-bottom: 1px solid #d5dbe3; padding-bottom: 4px; }
p.sub { margin: 0 0 12px; color: #4a5563; }
table { border-collapse: collapse; margin: 6px 0; }
th, td { border: 1px solid #d5dbe3; padding: 3px 8px; text-align: left; vertical-align: top; }
th { background: #eef2f7; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
code, .mono { font-family: ui-monospace, monospace; font-size: 12px; word-break: break-all; }
.allowed { color: #176b2c; font-weight: 600; }
.refused { color: #a3161b; font-weight: 600; }
.unmet { background: #fde8e8; }
ul.warnings li { color: #8a4b00; }
details summary { cursor: pointer; }
svg text { font-family: system-ui, sans-serif; }
)css";

}  // namespace

std::string escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

const json::Value& member_of(const json::Value& v, const std::string& key) {
  const json::Value* m = v.is(json::Type::kObject) ? v.find(key) : nullptr;
  return m != nullptr ? *m : null_value();
}

std::string text_of(const json::Value& v, const std::string& key) {
  const json::Value& m = member_of(v, key);
  return m.is(json::Type::kString) || m.is(json::Type::kNumber) ? m.text() : std::string();
}

uint64_t number_of(const json::Value& v, const std::string& key) {
  const json::Value& m = member_of(v, key);
  return m.is(json::Type::kNumber) ? m.as_u64().value_or(0) : 0;
}

bool flag_of(const json::Value& v, const std::string& key) {
  const json::Value& m = member_of(v, key);
  return m.is(json::Type::kBool) && m.as_bool();
}

const std::vector<json::Value>& items_of(const json::Value& v, const std::string& key) {
  const json::Value& m = member_of(v, key);
  return m.is(json::Type::kArray) ? m.items() : no_items();
}

std::string page(const std::string& title, const std::string& subtitle, const std::string& body) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
         "img-src data:\">\n<title>" +
         escape(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<h1>" + escape(title) +
         "</h1>\n<p class=\"sub\">" + escape(subtitle) + "</p>\n" + body + "</body>\n</html>\n";
}

std::string section(const std::string& heading, const std::string& content) {
  return "<h2>" + escape(heading) + "</h2>\n" + content + "\n";
}

std::string warnings_list(const json::Value& report) {
  const std::vector<json::Value>& warnings = items_of(report, "warnings");
  if (warnings.empty()) return "";
  std::string out = "<ul class=\"warnings\">\n";
  for (const json::Value& w : warnings)
    if (w.is(json::Type::kString)) out += "<li>warning: " + escape(w.text()) + "</li>\n";
  return section("Warnings", out + "</ul>");
}

std::string records_cell(const json::Value& holder) {
  const std::vector<json::Value>& records = items_of(holder, "records");
  if (records.empty()) return "<td>none</td>";
  std::string out = "<td>";
  for (const json::Value& r : records) {
    out += "action " + escape(text_of(r, "action")) + " <code>" + escape(text_of(r, "action_name")) +
           "</code><br><span class=\"mono\">" + escape(text_of(r, "name")) + "</span><br>";
    const std::string data = text_of(r, "signature_data");
    if (!data.empty()) out += "signature data <code>" + escape(data) + "</code><br>";
  }
  return out + "</td>";
}

std::string size_text(uint64_t bytes) {
  char text[32];
  if (bytes == 0) return "0";
  if (bytes % (1ull << 20) == 0)
    std::snprintf(text, sizeof text, "%llu MB", static_cast<unsigned long long>(bytes >> 20));
  else if (bytes % 1024 == 0)
    std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>(bytes >> 10));
  else
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  return text;
}

void write_page(const std::string& path, const std::string& page_text) {
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(page_text.data(), static_cast<std::streamsize>(page_text.size()));
    if (!out) {
      std::remove(temporary.c_str());
      throw InputError(path + ": cannot write the page");
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    throw InputError(path + ": cannot write the page");
  }
}

}  // namespace dxe_host::html
