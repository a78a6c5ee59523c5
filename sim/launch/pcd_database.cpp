#include "sim/launch/pcd_database.h"

#include <cstdio>
#include <cstdlib>

#include "sim/platform.h"
#include "sim/protocols.h"

namespace sim {
namespace {
PcdDatabase* g_live = nullptr;
}  // namespace

PcdDatabase::PcdDatabase() {
  if (g_live != nullptr) {
    std::fprintf(stderr, "sim: only one configuration database at a time\n");
    std::abort();
  }
  g_live = this;
  protocol_.Get32 = Get32;
  protocol_.GetBool = GetBool;
  protocol_.Set32 = Set32;
  protocol_.SetBool = SetBool;
}

PcdDatabase::~PcdDatabase() { g_live = nullptr; }

PcdDatabase* PcdDatabase::existing() { return g_live; }

// The interface lives inside this object, so the database must outlive any use of the installed
// protocol.
EFI_HANDLE PcdDatabase::install(Protocols& protocols, EFI_HANDLE handle) {
  protocols.install(&handle, PCD_PROTOCOL_GUID, protocol());
  return handle;
}

PcdDatabase& PcdDatabase::live() {
  if (g_live == nullptr) {
    std::fprintf(stderr, "sim: configuration database called after it was destroyed\n");
    std::abort();
  }
  return *g_live;
}

namespace {
// A Get has no status to fail with: when its fault fires it answers 0 (FALSE).
bool get_fails(const char* member, UINTN token) {
  EFI_STATUS status = EFI_SUCCESS;
  return has_current() &&
         current().faults.fire(FaultPoint::kPcd, std::string(member) + " " + std::to_string(token), &status);
}
}  // namespace

UINT32 EFIAPI PcdDatabase::Get32(UINTN token) {
  if (get_fails("Get32", token)) return 0;
  return static_cast<UINT32>(live().values[token]);
}
BOOLEAN EFIAPI PcdDatabase::GetBool(UINTN token) {
  if (get_fails("GetBool", token)) return FALSE;
  return live().values[token] != 0 ? TRUE : FALSE;
}
EFI_STATUS EFIAPI PcdDatabase::Set32(UINTN token, UINT32 value) { return live().set(token, value, false); }
EFI_STATUS EFIAPI PcdDatabase::SetBool(UINTN token, BOOLEAN value) { return live().set(token, value, true); }

EFI_STATUS PcdDatabase::set(UINTN token, uint64_t value, bool boolean) {
  const char* member = boolean ? "Pcd.SetBool" : "Pcd.Set32";
  if (EFI_STATUS s; has_current() && current().faults.fire(FaultPoint::kPcd,
                                                           std::string(member + 4) + " " + std::to_string(token), &s)) {
    current().calls.add(member, std::to_string(token), s);
    return s;
  }
  writes.push_back({token, value, boolean});
  if (has_current()) current().calls.add(boolean ? "Pcd.SetBool" : "Pcd.Set32", std::to_string(token), EFI_SUCCESS);
  if (read_only.count(token) != 0) return EFI_INVALID_PARAMETER;
  values[token] = value;
  return EFI_SUCCESS;
}

}  // namespace sim
