// The JSON value model: values with their places, and the builders reports use.
#include "tools/dxe-host/core/json.h"

namespace dxe_host {

std::string Place::text() const {
  std::string name = file ? *file : "<input>";
  if (line == 0) return name;
  return name + ":" + std::to_string(line) + ":" + std::to_string(column);
}

namespace json {

const char* type_name(Type type) {
  switch (type) {
    case Type::kNull: return "null";
    case Type::kBool: return "a boolean";
    case Type::kNumber: return "a number";
    case Type::kString: return "a string";
    case Type::kArray: return "an array";
    case Type::kObject: return "an object";
  }
  return "?";
}

Value Value::boolean(bool b) {
  Value v;
  v.type_ = Type::kBool;
  v.boolean_ = b;
  return v;
}

Value Value::string(std::string s) {
  Value v;
  v.type_ = Type::kString;
  v.text_ = std::move(s);
  return v;
}

Value Value::number(uint64_t n) {
  Value v;
  v.type_ = Type::kNumber;
  v.text_ = std::to_string(n);
  return v;
}

Value Value::signed_number(int64_t n) {
  Value v;
  v.type_ = Type::kNumber;
  v.text_ = std::to_string(n);
  return v;
}

Value Value::array() {
  Value v;
  v.type_ = Type::kArray;
  return v;
}

Value Value::object() {
  Value v;
  v.type_ = Type::kObject;
  return v;
}

Value& Value::push(Value v) {
  items_.push_back(std::move(v));
  return items_.back();
}

Value& Value::set(std::string key, Value v) {
  for (auto& [k, existing] : members_)
    if (k == key) return existing = std::move(v);
  members_.emplace_back(std::move(key), std::move(v));
  return members_.back().second;
}

const Place& Value::key_place(const std::string& key) const {
  for (size_t i = 0; i < members_.size() && i < key_places_.size(); ++i)
    if (members_[i].first == key) return key_places_[i];
  return place_;
}

const Value* Value::find(const std::string& key) const {
  for (const auto& [k, v] : members_)
    if (k == key) return &v;
  return nullptr;
}

std::optional<uint64_t> Value::as_u64() const {
  if (type_ != Type::kNumber || text_.empty() || text_[0] == '-') return std::nullopt;
  uint64_t n = 0;
  for (char c : text_) {
    if (c < '0' || c > '9') return std::nullopt;  // fractions and exponents are not whole numbers here
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::optional<int64_t> Value::as_i64() const {
  if (type_ != Type::kNumber || text_.empty()) return std::nullopt;
  if (text_[0] != '-') {
    auto u = as_u64();
    if (!u || *u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(*u);
  }
  Value positive = *this;
  positive.text_ = text_.substr(1);
  auto u = positive.as_u64();
  if (!u || *u > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
  return static_cast<int64_t>(0 - *u);
}

}  // namespace json
}  // namespace dxe_host
