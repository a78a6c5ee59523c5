/*
 * Keeps the configuration tables in a vector and, after each change, first points the system table
 * at it and then signals the GUID's event group, so handlers see the new state.
 */
#include "sim/config_tables.h"

#include "sim/events.h"

namespace sim {

EFI_STATUS ConfigTables::install(const EFI_GUID& guid, void* table) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!guid_equal(it->VendorGuid, guid)) continue;
    if (table == nullptr) {
      entries_.erase(it);
    } else {
      it->VendorTable = table;
    }
    publish();
    events_.signal_group(guid);
    return EFI_SUCCESS;
  }
  if (table == nullptr) return EFI_NOT_FOUND;
  entries_.push_back({guid, table});
  publish();
  events_.signal_group(guid);
  return EFI_SUCCESS;
}

void* ConfigTables::find(const EFI_GUID& guid) const {
  for (const auto& e : entries_)
    if (guid_equal(e.VendorGuid, guid)) return e.VendorTable;
  return nullptr;
}

// Needed after each change, since growing the vector can move its array and leave the system table
// with a stale pointer.
void ConfigTables::publish() {
  system_table_.NumberOfTableEntries = entries_.size();
  system_table_.ConfigurationTable = entries_.empty() ? nullptr : entries_.data();
}

}  // namespace sim
