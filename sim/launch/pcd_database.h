// The platform configuration database protocol with Boolean and 32-bit dynamic
// tokens. Its members take no instance argument, so they reach the one live
// database through a static pointer. Every Set is recorded in order; tokens
// listed in `read_only` refuse writes with EFI_INVALID_PARAMETER.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "common/uefi/pcd.h"
#include "common/uefi/system_table.h"

namespace sim {

class Protocols;

struct TokenWrite {
  UINTN token;
  uint64_t value;
  bool boolean;
  bool operator==(const TokenWrite&) const = default;
};

class PcdDatabase {
 public:
  PcdDatabase();
  ~PcdDatabase();
  PcdDatabase(const PcdDatabase&) = delete;
  PcdDatabase& operator=(const PcdDatabase&) = delete;

  // The live database, or nullptr: set-ups that share a platform share it.
  static PcdDatabase* existing();

  PCD_PROTOCOL* protocol() { return &protocol_; }
  EFI_HANDLE install(Protocols& protocols, EFI_HANDLE handle = nullptr);

  std::map<UINTN, uint64_t> values;
  std::set<UINTN> read_only;
  std::vector<TokenWrite> writes;

 private:
  static PcdDatabase& live();
  static UINT32 EFIAPI Get32(UINTN token);
  static BOOLEAN EFIAPI GetBool(UINTN token);
  static EFI_STATUS EFIAPI Set32(UINTN token, UINT32 value);
  static EFI_STATUS EFIAPI SetBool(UINTN token, BOOLEAN value);
  EFI_STATUS set(UINTN token, uint64_t value, bool boolean);
  PCD_PROTOCOL protocol_ = {};
};

}  // namespace sim
