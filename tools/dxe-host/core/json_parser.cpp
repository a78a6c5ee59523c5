// The strict JSON parser of scenario files: every value keeps its place.
#include "tools/dxe-host/core/json.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "tools/dxe-host/core/input_file.h"

namespace dxe_host {
namespace json {

namespace {
constexpr size_t kMaxDepth = 64;
constexpr size_t kMaxFileSize = 16u << 20;
}  // namespace

class Parser {
 public:
  Parser(const std::string& text, const std::string& file)
      : text_(text), file_(std::make_shared<const std::string>(file)) {}

  Value document() {
    skip_space();
    Value root = value(0);
    skip_space();
    if (pos_ < text_.size()) fail("unexpected " + describe_here() + " after the end of the document");
    return root;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const { throw InputError(here(), what); }

  Place here() const {
    Place p;
    p.file = file_;
    p.line = line_;
    p.column = column_;
    return p;
  }

  std::string describe_here() const {
    if (pos_ >= text_.size()) return "end of file";
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "byte 0x%02X", c);
    return buffer;
  }

  void advance() {
    const unsigned char c = static_cast<unsigned char>(text_[pos_++]);
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else if ((c & 0xC0) != 0x80) {  // count characters, not UTF-8 continuation bytes
      ++column_;
    }
  }

  void skip_space() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      advance();
    }
  }

  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  void expect_word(const char* word) {
    for (const char* w = word; *w; ++w) {
      if (!at(*w)) fail(std::string("expected '") + word + "'");
      advance();
    }
  }

  Value start(Type type) {
    Value v;
    v.type_ = type;
    v.place_ = here();
    return v;
  }

  Value value(size_t depth) {
    if (depth > kMaxDepth) fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    if (pos_ >= text_.size()) fail("expected a value, found end of file");
    switch (text_[pos_]) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': {
        Value v = start(Type::kString);
        v.text_ = string();
        return v;
      }
      case 't': {
        Value v = start(Type::kBool);
        expect_word("true");
        v.boolean_ = true;
        return v;
      }
      case 'f': {
        Value v = start(Type::kBool);
        expect_word("false");
        return v;
      }
      case 'n': {
        Value v = start(Type::kNull);
        expect_word("null");
        return v;
      }
      default:
        if (text_[pos_] == '-' || (text_[pos_] >= '0' && text_[pos_] <= '9')) return number();
        fail("expected a value, found " + describe_here());
    }
  }

  Value object(size_t depth) {
    Value v = start(Type::kObject);
    advance();  // {
    skip_space();
    if (at('}')) {
      advance();
      return v;
    }
    // Names seen so far, to their member: a linear search would make an object of
    // many members cost quadratic time.
    std::unordered_map<std::string, size_t> seen;
    for (;;) {
      skip_space();
      if (!at('"')) fail("expected a member name in double quotes, found " + describe_here());
      const Place key_place = here();
      std::string key = string();
      if (const auto first = seen.find(key); first != seen.end())
        throw InputError(key_place, "member \"" + key + "\" appears twice (first at line " +
                                        std::to_string(v.members_[first->second].second.place_.line) + ")");
      seen.emplace(key, v.members_.size());
      skip_space();
      if (!at(':')) fail("expected ':' after the member name, found " + describe_here());
      advance();
      skip_space();
      Value member = value(depth + 1);
      v.members_.emplace_back(std::move(key), std::move(member));
      v.key_places_.push_back(key_place);
      skip_space();
      if (at(',')) {
        advance();
        continue;
      }
      if (at('}')) {
        advance();
        return v;
      }
      fail("expected ',' or '}' after an object member, found " + describe_here());
    }
  }

  Value array(size_t depth) {
    Value v = start(Type::kArray);
    advance();  // [
    skip_space();
    if (at(']')) {
      advance();
      return v;
    }
    for (;;) {
      skip_space();
      v.items_.push_back(value(depth + 1));
      skip_space();
      if (at(',')) {
        advance();
        continue;
      }
      if (at(']')) {
        advance();
        return v;
      }
      fail("expected ',' or ']' after an array element, found " + describe_here());
    }
  }

  Value number() {
    Value v = start(Type::kNumber);
    const size_t begin = pos_;
    auto digits = [&] {
      size_t n = 0;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
        advance();
        ++n;
      }
      return n;
    };
    if (at('-')) advance();
    if (at('0')) {
      advance();
      if (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
        fail("a number may not have leading zeros (write hex as a string: \"0x1F\")");
    } else if (digits() == 0) {
      fail("expected digits in the number");
    }
    if (at('.')) {
      advance();
      if (digits() == 0) fail("expected digits after the decimal point");
    }
    if (at('e') || at('E')) {
      advance();
      if (at('+') || at('-')) advance();
      if (digits() == 0) fail("expected digits in the exponent");
    }
    v.text_ = text_.substr(begin, pos_ - begin);
    return v;
  }

  unsigned hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= text_.size()) fail("\\u needs four hex digits");
      const char c = text_[pos_];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) fail("\\u needs four hex digits, found " + describe_here());
      value = value * 16 + static_cast<unsigned>(d);
      advance();
    }
    return value;
  }

  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  void escape(std::string& out) {
    advance();  // backslash
    if (pos_ >= text_.size()) fail("unfinished escape at end of file");
    const char c = text_[pos_];
    const char* simple = "\"\\/bfnrt";
    const char* meaning = "\"\\/\b\f\n\r\t";
    if (const char* p = std::strchr(simple, c); p != nullptr && c != 0) {
      out.push_back(meaning[p - simple]);
      advance();
      return;
    }
    if (c != 'u') fail("unknown escape \\" + std::string(1, c));
    advance();
    unsigned cp = hex4();
    if (cp >= 0xDC00 && cp <= 0xDFFF) fail("a lone low surrogate in \\u escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (!at('\\')) fail("a high surrogate must be followed by a \\u low surrogate");
      advance();
      if (!at('u')) fail("a high surrogate must be followed by a \\u low surrogate");
      advance();
      const unsigned low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) fail("a high surrogate must be followed by a low surrogate");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
  }

  std::string string() {
    advance();  // opening quote
    std::string out;
    for (;;) {
      if (pos_ >= text_.size()) fail("unterminated string");
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        advance();
        return out;
      }
      if (c == '\\') {
        escape(out);
        continue;
      }
      if (c < 0x20) fail("a control character inside a string (write it as an escape)");
      if (c >= 0x80) {
        utf8_character(out);
        continue;
      }
      out.push_back(static_cast<char>(c));
      advance();
    }
  }

  // Copies one multi-byte UTF-8 character, refusing what is not UTF-8 at its first
  // byte: a report echoes strings, and --json must stay valid JSON.
  void utf8_character(std::string& out) {
    const unsigned char lead = static_cast<unsigned char>(text_[pos_]);
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", lead);
    size_t length = 0;
    unsigned cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07;
    } else if (lead == 0xC0 || lead == 0xC1) {
      fail("not valid UTF-8: an overlong encoding");
    } else {
      fail(std::string("not valid UTF-8: byte ") + byte + " cannot start a character");
    }
    for (size_t i = 1; i < length; ++i) {
      const size_t at = pos_ + i;
      if (at >= text_.size() || (static_cast<unsigned char>(text_[at]) & 0xC0) != 0x80)
        fail(std::string("not valid UTF-8: byte ") + byte + " needs " + std::to_string(length - 1) +
             " continuation bytes");
      cp = (cp << 6) | (static_cast<unsigned char>(text_[at]) & 0x3F);
    }
    static constexpr unsigned kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[length]) fail("not valid UTF-8: an overlong encoding");
    if (cp >= 0xD800 && cp <= 0xDFFF) fail("not valid UTF-8: an encoded surrogate");
    if (cp > 0x10FFFF) fail("not valid UTF-8: beyond U+10FFFF");
    for (size_t i = 0; i < length; ++i) {
      out.push_back(text_[pos_]);
      advance();
    }
  }

  const std::string& text_;
  std::shared_ptr<const std::string> file_;
  size_t pos_ = 0;
  unsigned line_ = 1;
  unsigned column_ = 1;
};

Value parse(const std::string& text, const std::string& file_name) {
  if (text.size() > kMaxFileSize) {
    Place p;
    p.file = std::make_shared<const std::string>(file_name);
    throw InputError(p, "larger than 16 MB");
  }
  return Parser(text, file_name).document();
}

std::string read_document(const std::string& path) {
  std::string text;
  std::string why;
  switch (read_input_file(path, kMaxFileSize, &text, &why)) {
    case FileRead::kCannotRead: throw InputError(path + ": cannot read the file (" + why + ")");
    case FileRead::kTooLarge: throw InputError(path + ": larger than 16 MB");
    case FileRead::kRead: break;
  }
  return text;
}

Value parse_file(const std::string& path) { return parse(read_document(path), path); }

}  // namespace json
}  // namespace dxe_host
