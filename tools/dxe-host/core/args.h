// Typed access to one JSON object of a scenario (a step, a platform section),
// with every complaint placed where it belongs: a missing member at the object,
// a bad value at the value. done() refuses members nobody asked for, so a typo
// in a scenario is an error instead of being ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/uefi/base.h"
#include "tools/dxe-host/core/json.h"

namespace dxe_host {

struct Options;

class Args {
 public:
  // `what` names the object in messages ("step 3 (start)", "platform section \"variables\"").
  Args(const json::Value& object, std::string what, std::string base_folder, const Options* options = nullptr);

  // How the scenario will run (mode, images folder), for steps whose checks depend on it.
  const Options& options() const;
  const std::string& base_folder() const { return base_folder_; }

  const json::Value& raw() const { return object_; }
  const std::string& what() const { return what_; }
  const Place& place() const { return object_.place(); }
  bool has(const std::string& key) const;

  // Required members; each fails at the object when missing, at the value when it
  // has the wrong form.
  const json::Value& value(const std::string& key) const;
  std::string string(const std::string& key) const;
  uint64_t u64(const std::string& key) const;  // a number, or a "0x..." string
  bool boolean(const std::string& key) const;
  EFI_GUID guid(const std::string& key) const;       // "8BE4DF61-93CA-..." or a known name
  std::u16string u16(const std::string& key) const;  // a string, as UCS-2
  // Bytes: a hex string ("01 ff 3c" or "01ff3c"), a byte array, a form object
  // ({"utf16": "Text"} with its NUL, {"ascii": "Text"} without, {"u8"|"u16"|"u32"|"u64": n},
  // {"guid": "..."}, {"file": "path"}), or an array of any of these, concatenated.
  std::vector<uint8_t> bytes(const std::string& key) const;
  // Variable attributes: a number, or names joined by '+' or in an array
  // (NV, BS, RT, AT: non-volatile, boot-service, runtime, time-based authenticated).
  uint32_t attributes(const std::string& key) const;
  // A file path, taken relative to the scenario file's folder.
  std::string path(const std::string& key) const;
  Args object(const std::string& key) const;
  std::vector<Args> objects(const std::string& key) const;  // an array of objects
  const std::vector<json::Value>& array(const std::string& key) const;

  // Optional members with a default.
  std::string string_or(const std::string& key, const std::string& fallback) const;
  uint64_t u64_or(const std::string& key, uint64_t fallback) const;
  bool boolean_or(const std::string& key, bool fallback) const;

  // Marks a member as read without reading it.
  void accept(const std::string& key) const { used_.insert(key); }
  // Fails on the first member that was never read.
  void done() const;
  // Fails on the first member that is neither in `known` nor read so far: for a
  // check before reading, so a typo is named before anything else.
  void only(const std::vector<std::string>& known) const;

  [[noreturn]] void fail(const std::string& what) const;                             // at the object
  [[noreturn]] void fail_at(const std::string& key, const std::string& what) const;  // at the member's value

  // Conversions usable on any value (for arrays of plain values).
  static uint64_t to_u64(const json::Value& v, const std::string& what);
  static EFI_GUID to_guid(const json::Value& v, const std::string& what);
  std::vector<uint8_t> to_bytes(const json::Value& v, const std::string& what, int depth = 0) const;

 private:
  const json::Value& object_;
  std::string what_;
  std::string base_folder_;
  const Options* options_;
  mutable std::set<std::string> used_;
};

}  // namespace dxe_host
