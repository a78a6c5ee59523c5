// A small JSON reader and writer for scenario files and reports. Every value read
// keeps its place (file, line, column), so any later complaint about it can say
// where it stands. Strict JSON: no comments, no trailing commas, no duplicate
// member names; nesting and size are bounded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace dxe_host {

// A place in an input file: "scenarios/default.json:12:5".
struct Place {
  std::shared_ptr<const std::string> file;
  unsigned line = 0;
  unsigned column = 0;
  std::string text() const;
};

// Bad input: the message names the file, the place and what is wrong.
class InputError : public std::runtime_error {
 public:
  InputError(const Place& place, const std::string& what) : std::runtime_error(place.text() + ": " + what) {}
  explicit InputError(const std::string& what) : std::runtime_error(what) {}
};

namespace json {

enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
const char* type_name(Type type);

class Value {
 public:
  Value() = default;
  static Value null() { return Value(); }
  static Value boolean(bool b);
  static Value string(std::string s);
  static Value number(uint64_t n);
  static Value signed_number(int64_t n);
  static Value array();
  static Value object();

  Type type() const { return type_; }
  bool is(Type t) const { return type_ == t; }
  const Place& place() const { return place_; }

  bool as_bool() const { return boolean_; }
  // The string's bytes (UTF-8), or a number's literal text.
  const std::string& text() const { return text_; }
  // A number that is a whole number in range; nullopt otherwise.
  std::optional<uint64_t> as_u64() const;
  std::optional<int64_t> as_i64() const;

  const std::vector<Value>& items() const { return items_; }
  const std::vector<std::pair<std::string, Value>>& members() const { return members_; }
  const Value* find(const std::string& key) const;
  // Where a member's name stands (the object's place when it has no such member).
  const Place& key_place(const std::string& key) const;

  // Builders (for reports).
  Value& push(Value v);
  Value& set(std::string key, Value v);
  bool empty() const { return items_.empty() && members_.empty(); }

 private:
  friend class Parser;
  Type type_ = Type::kNull;
  Place place_;
  bool boolean_ = false;
  std::string text_;
  std::vector<Value> items_;
  std::vector<std::pair<std::string, Value>> members_;
  std::vector<Place> key_places_;  // parallel to members_ for parsed objects
};

// Parses a whole document; throws InputError at the first fault.
Value parse(const std::string& text, const std::string& file_name);
// Reads a document's text (a file, a pipe: at most 16 MB); throws InputError when
// it cannot be read or is larger.
std::string read_document(const std::string& path);
// Reads and parses a file; throws InputError when it cannot be read.
Value parse_file(const std::string& path);

// Writes a value; indent 0 gives one line.
std::string write(const Value& value, int indent = 2);

}  // namespace json
}  // namespace dxe_host
