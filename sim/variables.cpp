#include "sim/variables.h"

#include <dirent.h>

#include <cstring>
#include <fstream>

#include "sim/bytes.h"
#include "sim/input_file.h"
#include "sim/text.h"

namespace sim {
namespace {

// The limit is 67,108,864 bytes. The message in load_directory spells it out as 64 MB, so the two
// must change together.
constexpr size_t kMaxVariableFile = 64u << 20;  // as a scenario's data files

std::u16string_view name_of(const CHAR16* name) {
  return name == nullptr ? std::u16string_view() : std::u16string_view(name);
}

Variables::GuidKey key_of(const EFI_GUID& guid) {
  Variables::GuidKey key = {};
  for (int i = 0; i < 4; ++i) key.bytes[i] = static_cast<uint8_t>(guid.Data1 >> (24 - 8 * i));
  key.bytes[4] = static_cast<uint8_t>(guid.Data2 >> 8);
  key.bytes[5] = static_cast<uint8_t>(guid.Data2);
  key.bytes[6] = static_cast<uint8_t>(guid.Data3 >> 8);
  key.bytes[7] = static_cast<uint8_t>(guid.Data3);
  std::memcpy(key.bytes + 8, guid.Data4, 8);
  return key;
}

// A lookup key that refers to the caller's name.
std::pair<std::u16string_view, Variables::GuidKey> view_of(std::u16string_view name, const EFI_GUID& guid) {
  return {name, key_of(guid)};
}

}  // namespace

EFI_STATUS Variables::get(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size, void* data) {
  if (name == nullptr || guid == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  if (auto f = get_failures_.find(name_of(name)); f != get_failures_.end()) return f->second;
  auto it = store_.find(view_of(name_of(name), *guid));
  if (it == store_.end()) return EFI_NOT_FOUND;
  const Variable& v = it->second.second;
  // Attributes come back with EFI_BUFFER_TOO_SMALL too.
  if (attributes != nullptr) *attributes = v.attributes;
  if (*size < v.data.size()) {
    *size = v.data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (data == nullptr) return EFI_INVALID_PARAMETER;
  if (!v.data.empty()) std::memcpy(data, v.data.data(), v.data.size());
  *size = v.data.size();
  return EFI_SUCCESS;
}

EFI_STATUS Variables::get_next_name(UINTN* name_size, CHAR16* name, EFI_GUID* guid) {
  if (name_size == nullptr || name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  auto it = store_.begin();
  if (name[0] != 0) {
    it = store_.find(view_of(name_of(name), *guid));
    if (it == store_.end()) return EFI_INVALID_PARAMETER;
    ++it;
  }
  if (it == store_.end()) return EFI_NOT_FOUND;
  const UINTN needed = (it->first.first.size() + 1) * sizeof(CHAR16);
  if (*name_size < needed) {
    *name_size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(name, it->first.first.c_str(), needed);
  *name_size = needed;
  *guid = it->second.first;
  return EFI_SUCCESS;
}

EFI_STATUS Variables::set(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN size, const void* data) {
  if (name == nullptr || name[0] == 0 || guid == nullptr) return EFI_INVALID_PARAMETER;
  if (auto f = set_failures_.find(name_of(name)); f != set_failures_.end()) return f->second;
  auto it = store_.find(view_of(name_of(name), *guid));
  if (attributes == 0 || size == 0) {
    if (it == store_.end()) return EFI_NOT_FOUND;
    note_change(it->first, *guid, it);
    store_.erase(it);
    return EFI_SUCCESS;
  }
  if (data == nullptr) return EFI_INVALID_PARAMETER;
  if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) && !(attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS))
    return EFI_INVALID_PARAMETER;
  if (it != store_.end() && it->second.second.attributes != attributes) return EFI_INVALID_PARAMETER;
  const auto* bytes = static_cast<const uint8_t*>(data);
  Variable value{attributes, std::vector<uint8_t>(bytes, bytes + size)};
  if (it != store_.end()) {
    note_change(it->first, *guid, it);
    it->second = {*guid, std::move(value)};
  } else {
    Key key{std::u16string(name_of(name)), key_of(*guid)};
    note_change(key, *guid, it);
    store_.emplace(std::move(key), std::pair{*guid, std::move(value)});
  }
  return EFI_SUCCESS;
}

void Variables::note_change(const Key& key, const EFI_GUID& guid, Store::const_iterator it) {
  if (changes_.count(key)) return;
  Change change{guid, std::nullopt};
  if (it != store_.end()) change.before = it->second.second;
  changes_.emplace(key, std::move(change));
}

const Variable* Variables::at(const Key& key) const {
  auto it = store_.find(key);
  return it == store_.end() ? nullptr : &it->second.second;
}

void Variables::put(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes, std::vector<uint8_t> data) {
  Key key{name, key_of(guid)};
  note_change(key, guid, store_.find(key));
  store_[key] = {guid, Variable{attributes, std::move(data)}};
}

void Variables::put(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes, const uint8_t* data,
                    size_t size) {
  auto it = store_.find(view_of(name, guid));
  if (it == store_.end()) {
    put(name, guid, attributes, std::vector<uint8_t>(data, data + size));
    return;
  }
  note_change(it->first, guid, it);
  it->second.first = guid;
  it->second.second.attributes = attributes;
  it->second.second.data.assign(data, data + size);
}

std::optional<Variable> Variables::find(const std::u16string& name, const EFI_GUID& guid) const {
  auto it = store_.find(view_of(name, guid));
  if (it == store_.end()) return std::nullopt;
  return it->second.second;
}

void Variables::erase(const std::u16string& name, const EFI_GUID& guid) {
  auto it = store_.find(view_of(name, guid));
  if (it == store_.end()) return;
  note_change(it->first, guid, it);
  store_.erase(it);
}

// EFI_SUCCESS lifts the failure. Any other status is returned by set as given, with nothing
// stored; deletions of that name are blocked too.
void Variables::fail_set(const std::u16string& name, EFI_STATUS status) {
  if (status == EFI_SUCCESS) {
    set_failures_.erase(name);
  } else {
    set_failures_[name] = status;
  }
}

// Affects get only: get_next_name still lists the variable and find still returns it.
void Variables::fail_get(const std::u16string& name, EFI_STATUS status) {
  if (status == EFI_SUCCESS) {
    get_failures_.erase(name);
  } else {
    get_failures_[name] = status;
  }
}

std::vector<Variables::Entry> Variables::entries() const {
  std::vector<Entry> out;
  for (const auto& [key, value] : store_) out.push_back({key.first, value.first, value.second});
  return out;
}

// The GUID is in lower case here, while the store's keys use upper case; loading parses either and
// builds its own key.
std::string Variables::efivarfs_name(const std::u16string& name, const EFI_GUID& guid) {
  return to_utf8(name) + "-" + guid_to_string(guid, true);
}

bool Variables::load_directory(const std::string& directory, std::string* error) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) {
    if (error) *error = directory + ": cannot open folder";
    return false;
  }
  bool ok = true;
  while (dirent* e = readdir(dir)) {
    std::string file = e->d_name;
    if (file == "." || file == "..") continue;
    // Name-xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx
    if (file.size() < 38 || file[file.size() - 37] != '-') {
      if (error) *error = directory + "/" + file + ": not named Name-guid";
      ok = false;
      break;
    }
    auto guid = guid_from_string(file.substr(file.size() - 36));
    if (!guid) {
      if (error) *error = directory + "/" + file + ": not named Name-guid";
      ok = false;
      break;
    }
    // Read with a bound, as every file a user names: a folder or an endless device
    // under a variable's name is refused with the reason.
    const std::string path = directory + "/" + file;
    std::vector<uint8_t> bytes;
    std::string why;
    const FileRead read = read_input_file(path, kMaxVariableFile, &bytes, &why);
    if (read != FileRead::kRead) {
      if (error)
        *error = path + (read == FileRead::kTooLarge ? ": is over 64 MB" : ": cannot read the file (" + why + ")");
      ok = false;
      break;
    }
    if (bytes.size() < 4) {
      if (error) *error = directory + "/" + file + ": shorter than its 4-byte attributes";
      ok = false;
      break;
    }
    const uint32_t attributes = u32(bytes, 0);
    put(ucs2_from_utf8_lossy(file.substr(0, file.size() - 37)), *guid, attributes,
        std::vector<uint8_t>(bytes.begin() + 4, bytes.end()));
  }
  closedir(dir);
  return ok;
}

// Files written before a failure stay, and files of variables no longer in the store are not
// removed.
bool Variables::dump_directory(const std::string& directory, std::string* error) const {
  for (const auto& [key, value] : store_) {
    // A name is the driver's data: one that is not a plain file name (a '/', a NUL,
    // "." or "..") would write outside the folder, so it is refused.
    const std::string name = to_utf8(key.first);
    // The explicit length 2 keeps the NUL in the search set; without it the string would end after
    // the slash.
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string("/\0", 2)) != std::string::npos) {
      if (error) *error = "variable name \"" + name + "\" is not a file name";
      return false;
    }
    const std::string path = directory + "/" + efivarfs_name(key.first, value.first);
    if (!write_efivarfs_file(path, value.second)) {
      if (error) *error = path + ": cannot write";
      return false;
    }
  }
  return true;
}

// Attributes are written lowest byte first by shifting, so the host's byte order does not matter:
// 7 becomes 07 00 00 00. Truncation drops the rest of a longer older file.
bool Variables::write_efivarfs_file(const std::string& path, const Variable& value) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const uint32_t a = value.attributes;
  const char attributes[4] = {static_cast<char>(a), static_cast<char>(a >> 8), static_cast<char>(a >> 16),
                              static_cast<char>(a >> 24)};
  out.write(attributes, 4);
  out.write(reinterpret_cast<const char*>(value.data.data()), static_cast<std::streamsize>(value.data.size()));
  return static_cast<bool>(out);
}

}  // namespace sim
