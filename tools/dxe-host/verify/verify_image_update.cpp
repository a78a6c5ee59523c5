#include "tools/dxe-host/verify/verify_image_update.h"

#include <cstring>
#include <string>
#include <unordered_set>

#include "tools/dxe-host/verify/verify_image_files.h"

namespace dxe_host {

namespace {

constexpr size_t kListHeader = 28;
constexpr size_t kOwnerSize = 16;

uint32_t u32_at(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// One list of a run of lists, its entries located inside the data.
struct ListView {
  const uint8_t* start;
  size_t list_size;
  size_t header_size;  // SignatureHeaderSize
  size_t entry_size;   // SignatureSize
  size_t entries;
  const uint8_t* entry(size_t i) const { return start + kListHeader + header_size + i * entry_size; }
};

// Calls fn for every list that fits, in order; stops at the first that does not
// (too big for what is left, too small for its header, or entries under the owner).
template <typename Fn>
void for_each_list(const uint8_t* data, size_t size, Fn fn) {
  size_t offset = 0;
  while (size - offset >= kListHeader) {
    const uint8_t* list = data + offset;
    const size_t list_size = u32_at(list + 16);
    const size_t header_size = u32_at(list + 20);
    const size_t entry_size = u32_at(list + 24);
    if (list_size > size - offset || list_size < kListHeader || header_size > list_size - kListHeader ||
        entry_size < kOwnerSize)
      return;
    fn(ListView{list, list_size, header_size, entry_size, (list_size - kListHeader - header_size) / entry_size});
    offset += list_size;
  }
}

// Signature entries held so far, by kind (SignatureType and SignatureSize) and
// bytes: a lookup costs the same however many entries the lists hold.
class HeldEntries {
 public:
  void add_lists(const std::vector<uint8_t>& data) {
    for_each_list(data.data(), data.size(), [&](const ListView& l) {
      for (size_t i = 0; i < l.entries; ++i) (void)add(l, l.entry(i));
    });
  }
  // False when an entry of the same kind and bytes is held already.
  bool add(const ListView& list, const uint8_t* entry) {
    // The key's length (16 + SignatureSize) carries the size.
    std::string key(reinterpret_cast<const char*>(list.start), 16);
    key.append(reinterpret_cast<const char*>(entry), list.entry_size);
    return keys_.insert(std::move(key)).second;
  }

 private:
  std::unordered_set<std::string> keys_;
};

}  // namespace

std::optional<Update> read_update(const std::string& argument, std::string* why) {
  const size_t equals = argument.find('=');
  if (equals == std::string::npos) {
    *why = "--apply-update " + argument + ": give it as VAR=FILE (db=, dbx= or dbt=)";
    return std::nullopt;
  }
  Update u;
  u.variable = argument.substr(0, equals);
  u.path = argument.substr(equals + 1);
  if (u.variable != "db" && u.variable != "dbx" && u.variable != "dbt") {
    *why = "--apply-update " + argument + ": an update for \"" + u.variable +
           "\"; only db, dbx and dbt updates can be applied";
    return std::nullopt;
  }
  std::string reason;
  const std::optional<std::vector<uint8_t>> bytes = read_whole_file(u.path, &reason);
  if (!bytes) {
    *why = "--apply-update " + u.variable + "=" + u.path + ": cannot be read (" + reason + ")";
    return std::nullopt;
  }
  const std::string raw = signature_lists_problem(bytes->data(), bytes->size());
  if (raw.empty()) {
    u.lists = *bytes;
    return u;
  }
  std::string authenticated;
  if (std::optional<std::vector<uint8_t>> lists = authenticated_update_lists(*bytes, &authenticated)) {
    u.authenticated = true;
    u.lists = std::move(*lists);
    return u;
  }
  *why = "--apply-update " + u.variable + "=" + u.path + ": neither signature lists (" + raw +
         ") nor an EFI_VARIABLE_AUTHENTICATION_2 update (" + authenticated + ")";
  return std::nullopt;
}

std::vector<uint8_t> append_signature_lists(const std::vector<uint8_t>& base, const std::vector<uint8_t>& lists,
                                            AppendCounts* counts) {
  std::vector<uint8_t> appended;
  // The base's entries, then each one appended: held in a list of the same type
  // and size before it.
  HeldEntries held;
  held.add_lists(base);
  for_each_list(lists.data(), lists.size(), [&](const ListView& l) {
    // The list's header and SignatureHeaderSize bytes, then the entries not yet held.
    std::vector<uint8_t> kept(l.start, l.start + kListHeader + l.header_size);
    size_t new_entries = 0;
    for (size_t i = 0; i < l.entries; ++i) {
      const uint8_t* entry = l.entry(i);
      if (!held.add(l, entry)) {
        ++counts->present;
        continue;
      }
      kept.insert(kept.end(), entry, entry + l.entry_size);
      ++new_entries;
    }
    if (new_entries == 0) return;
    const uint32_t size = static_cast<uint32_t>(kept.size());
    for (int b = 0; b < 4; ++b) kept[16 + b] = static_cast<uint8_t>(size >> (8 * b));
    appended.insert(appended.end(), kept.begin(), kept.end());
    ++counts->lists;
    counts->entries += new_entries;
  });
  // Walked apart from the base, so that a malformed base hides no appended list.
  std::vector<uint8_t> out = base;
  out.insert(out.end(), appended.begin(), appended.end());
  return out;
}

bool lists_hold_digest(const std::vector<uint8_t>& data, const EFI_GUID& type, const std::vector<uint8_t>& digest) {
  if (digest.empty()) return false;
  bool found = false;
  for_each_list(data.data(), data.size(), [&](const ListView& l) {
    if (found || std::memcmp(l.start, &type, 16) != 0 || l.entry_size != digest.size() + kOwnerSize) return;
    for (size_t i = 0; i < l.entries && !found; ++i)
      found = std::memcmp(l.entry(i) + kOwnerSize, digest.data(), digest.size()) == 0;
  });
  return found;
}

}  // namespace dxe_host
