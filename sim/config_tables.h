// The system configuration table: install, replace and delete entries; the system
// table always points at the live array.
#pragma once

#include <vector>

#include "common/uefi/system_table.h"

namespace sim {

class Events;

class ConfigTables {
 public:
  ConfigTables(EFI_SYSTEM_TABLE& system_table, Events& events) : system_table_(system_table), events_(events) {}
  // NULL table deletes (EFI_NOT_FOUND when absent); installing signals the event
  // group named by the GUID, as the firmware does.
  EFI_STATUS install(const EFI_GUID& guid, void* table);
  void* find(const EFI_GUID& guid) const;
  size_t size() const { return entries_.size(); }

 private:
  void publish();
  EFI_SYSTEM_TABLE& system_table_;
  Events& events_;
  std::vector<EFI_CONFIGURATION_TABLE> entries_;
};

}  // namespace sim
