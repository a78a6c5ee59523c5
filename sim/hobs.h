// A builder for the PI HOB list: a hand-off HOB first, then the HOBs added, then
// the end HOB. publish() lays it out in one 8-byte aligned buffer and installs it
// as the HOB list configuration table.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/uefi/hob.h"

namespace sim {

class ConfigTables;

class Hobs {
 public:
  explicit Hobs(ConfigTables& tables) : tables_(tables) {}

  void add_guid(const EFI_GUID& name, const std::vector<uint8_t>& data);
  void add_fv(uint64_t base, uint64_t length);
  void add_fv2(uint64_t base, uint64_t length, const EFI_GUID& fv_name, const EFI_GUID& file_name);
  void add_fv3(uint64_t base, uint64_t length, uint32_t authentication_status, bool extracted_fv,
               const EFI_GUID& fv_name, const EFI_GUID& file_name);
  // A HOB exactly as given (header included), for malformed-input tests.
  void add_raw(const std::vector<uint8_t>& bytes);
  bool empty() const { return hobs_.empty(); }

  // Builds the list and installs it as the HOB list table; returns its start.
  const void* publish();
  const std::vector<uint8_t>& bytes() const { return *list_; }

 private:
  ConfigTables& tables_;
  std::vector<std::vector<uint8_t>> hobs_;
  std::unique_ptr<std::vector<uint8_t>> list_ = std::make_unique<std::vector<uint8_t>>();
};

}  // namespace sim
