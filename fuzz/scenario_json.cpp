// The scenario reader over any bytes: the JSON parser, then the typed readers a
// scenario's values go through (numbers, GUIDs, UCS-2 text, attributes, data
// forms). Invariants: a fault is an InputError placed at a line and column inside
// the input; a document read back from what the writer made of it is the same;
// nesting stays within the parser's limit; the typed readers only ever return a
// value or raise an InputError. Data forms naming a file are not followed.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "sim/text.h"
#include "tools/dxe-host/core/args.h"
#include "tools/dxe-host/core/json.h"

namespace {

using dxe_host::Args;
using dxe_host::InputError;
namespace json = dxe_host::json;

constexpr size_t kMaxDepth = 64;

struct Input {
  const std::string& text;
  size_t lines;
};

// "fuzz.json:L:C: ..." with L and C inside the input.
void check_place(const std::string& message, const Input& input) {
  const std::string prefix = "fuzz.json:";
  if (message.rfind(prefix, 0) != 0) std::abort();
  const char* p = message.c_str() + prefix.size();
  char* end = nullptr;
  const unsigned long line = std::strtoul(p, &end, 10);
  if (end == p || *end != ':') std::abort();
  p = end + 1;
  const unsigned long column = std::strtoul(p, &end, 10);
  if (end == p || *end != ':') std::abort();
  if (line == 0 || line > input.lines || column == 0 || column > input.text.size() + 1) std::abort();
}

bool names_a_file(const json::Value& v) {
  for (const auto& [key, member] : v.members())
    if (key == "file" || names_a_file(member)) return true;
  for (const json::Value& item : v.items())
    if (names_a_file(item)) return true;
  return false;
}

size_t depth_of(const json::Value& v) {
  size_t deepest = 0;
  for (const auto& [key, member] : v.members()) deepest = std::max(deepest, depth_of(member));
  for (const json::Value& item : v.items()) deepest = std::max(deepest, depth_of(item));
  return 1 + deepest;
}

template <typename Fn>
void typed(const Input& input, Fn fn) {
  try {
    fn();
  } catch (const InputError& e) {
    check_place(e.what(), input);
  }
}

// Every typed reader over a value and, for objects, over each member; over the
// first values only (most readers refuse, and each refusal throws: keep it quick).
void read_typed(const json::Value& v, const Input& input, size_t depth, unsigned* budget) {
  if (depth > 8 || *budget == 0) return;
  --*budget;
  typed(input, [&] { Args::to_u64(v, "value"); });
  typed(input, [&] { Args::to_guid(v, "value"); });
  if (v.is(json::Type::kString)) (void)sim::ucs2_from_utf8(v.text());
  if (v.is(json::Type::kObject)) {
    const Args args(v, "object", "/nonexistent/");
    if (!names_a_file(v)) typed(input, [&] { args.to_bytes(v, "data"); });
    for (const auto& entry : v.members()) {
      const std::string& key = entry.first;
      const json::Value& member = entry.second;
      typed(input, [&] { args.attributes(key); });
      typed(input, [&] { args.u16(key); });
      typed(input, [&] { args.boolean(key); });
      if (!names_a_file(member)) typed(input, [&] { args.bytes(key); });
      read_typed(member, input, depth + 1, budget);
    }
    typed(input, [&] { args.done(); });
  }
  for (const json::Value& item : v.items()) read_typed(item, input, depth + 1, budget);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Input input{text, 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'))};
  json::Value root;
  try {
    root = json::parse(text, "fuzz.json");
  } catch (const InputError& e) {
    check_place(e.what(), input);
    return 0;
  }
  // The parser counts levels from 0 at the root: at most kMaxDepth + 1 of them.
  if (depth_of(root) > kMaxDepth + 1) std::abort();
  const std::string written = json::write(root, 0);
  json::Value again;
  try {
    again = json::parse(written, "again.json");
  } catch (const InputError&) {
    std::abort();
  }
  if (json::write(again, 0) != written) std::abort();
  unsigned budget = 48;
  read_typed(root, input, 0, &budget);
  return 0;
}
