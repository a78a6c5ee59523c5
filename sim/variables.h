// The UEFI variable store: attributes, deletion, EFI_BUFFER_TOO_SMALL with the
// needed size, failure injection, and efivarfs-style files (4-byte attributes
// then data, named Name-guid with the GUID in lower case).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/uefi/base.h"

namespace sim {

struct Variable {
  uint32_t attributes;
  std::vector<uint8_t> data;
};

class Variables {
 public:
  // A vendor GUID as a key: its bytes in the order of its text form (Data1,
  // Data2 and Data3 most significant byte first), so that variables sort by
  // name, then as their GUIDs' text does, without formatting a GUID per lookup.
  struct GuidKey {
    uint8_t bytes[16];
    auto operator<=>(const GuidKey&) const = default;
  };
  using Key = std::pair<std::u16string, GuidKey>;

  EFI_STATUS get(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size, void* data);
  EFI_STATUS get_next_name(UINTN* name_size, CHAR16* name, EFI_GUID* guid);
  EFI_STATUS set(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN size, const void* data);

  // Host-side access.
  void put(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes, std::vector<uint8_t> data);
  // The same from bytes, copied into the stored value's own buffer when the
  // variable exists (no allocation once that buffer is large enough).
  void put(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes, const uint8_t* data, size_t size);
  std::optional<Variable> find(const std::u16string& name, const EFI_GUID& guid) const;
  bool contains(const std::u16string& name, const EFI_GUID& guid) const { return find(name, guid).has_value(); }
  void erase(const std::u16string& name, const EFI_GUID& guid);
  // Makes SetVariable of this variable fail with the given status (EFI_SUCCESS clears).
  void fail_set(const std::u16string& name, EFI_STATUS status);
  // Makes GetVariable of this variable fail with the given status (EFI_SUCCESS clears).
  void fail_get(const std::u16string& name, EFI_STATUS status);

  // efivarfs form. load_directory reads every Name-guid file of a folder.
  bool load_directory(const std::string& directory, std::string* error);
  bool dump_directory(const std::string& directory, std::string* error) const;
  static std::string efivarfs_name(const std::u16string& name, const EFI_GUID& guid);
  // One variable as an efivarfs file: its 4-byte attributes, then its data.
  static bool write_efivarfs_file(const std::string& path, const Variable& value);

  struct Entry {
    std::u16string name;
    EFI_GUID guid;
    Variable value;
  };
  std::vector<Entry> entries() const;
  // The variable under a key, if there is one.
  const Variable* at(const Key& key) const;

  // What changed since begin_changes(): each variable set, deleted, put or
  // erased since then, with its value before its first change (none: it did not
  // exist). Kept per variable as it changes, so a reader pays for what changed,
  // not for the size of the store.
  struct Change {
    EFI_GUID guid;
    std::optional<Variable> before;
  };
  void begin_changes() { changes_.clear(); }
  const std::map<Key, Change>& changes() const { return changes_; }

 private:
  // Looked up by a name view too, so that a lookup copies no name.
  struct KeyLess {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      const std::u16string_view a_name(a.first), b_name(b.first);
      return a_name != b_name ? a_name < b_name : a.second < b.second;
    }
  };
  using Store = std::map<Key, std::pair<EFI_GUID, Variable>, KeyLess>;
  // Called before the variable under key changes (it is at `it`, or absent).
  void note_change(const Key& key, const EFI_GUID& guid, Store::const_iterator it);

  Store store_;
  std::map<Key, Change> changes_;
  std::map<std::u16string, EFI_STATUS, std::less<>> set_failures_;
  std::map<std::u16string, EFI_STATUS, std::less<>> get_failures_;
};

}  // namespace sim
