#include "sim/faults.h"

#include "sim/pool.h"

namespace sim {
namespace {

struct PointName {
  FaultPoint point;
  const char* name;
};
constexpr PointName kNames[] = {
    {FaultPoint::kAllocatePool, "AllocatePool"},
    {FaultPoint::kGetVariable, "GetVariable"},
    {FaultPoint::kSetVariable, "SetVariable"},
    {FaultPoint::kInstallConfigurationTable, "InstallConfigurationTable"},
    {FaultPoint::kInstallProtocolInterface, "InstallProtocolInterface"},
    {FaultPoint::kCreateEvent, "CreateEvent"},
    {FaultPoint::kLocateProtocol, "LocateProtocol"},
    {FaultPoint::kLocateHandleBuffer, "LocateHandleBuffer"},
    {FaultPoint::kHandleProtocol, "HandleProtocol"},
    {FaultPoint::kReadSection, "ReadSection"},
    {FaultPoint::kVerifySignedData, "VerifySignedData"},
    {FaultPoint::kDigestRanges, "DigestRanges"},
    {FaultPoint::kRegisterProtocolNotify, "RegisterProtocolNotify"},
    {FaultPoint::kLocateHandle, "LocateHandle"},
    {FaultPoint::kLocateDevicePath, "LocateDevicePath"},
    {FaultPoint::kFreePool, "FreePool"},
    {FaultPoint::kCloseEvent, "CloseEvent"},
    {FaultPoint::kSignalEvent, "SignalEvent"},
    {FaultPoint::kOpenProtocol, "OpenProtocol"},
    {FaultPoint::kMeasure, "Measure"},
    {FaultPoint::kPcd, "Pcd"},
};

}  // namespace

const char* fault_point_name(FaultPoint point) {
  for (const PointName& n : kNames)
    if (n.point == point) return n.name;
  return "?";
}

std::optional<FaultPoint> fault_point_named(const std::string& name) {
  for (const PointName& n : kNames)
    if (name == n.name) return n.point;
  return std::nullopt;
}

Faults::Faults(Pool& pool) : pool_(pool) {
  // The pool fails its Nth allocation itself, the platform's own for the drivers
  // included; it tells which one.
  pool_.on_injected = [this](UINTN size, EFI_STATUS status) {
    fired_.push_back(FiredFault{FaultPoint::kAllocatePool, kAnyOperation, pool_.attempts(), status,
                                std::to_string(size) + " bytes"});
  };
}

void Faults::arm(FaultPoint point, unsigned long long nth, EFI_STATUS status, int operation) {
  // Comes before the test for zero, so that nth 0 disarms and a new arming replaces the old one
  // for the same operation.
  disarm(point, operation);
  if (nth == 0) return;
  if (point == FaultPoint::kAllocatePool) {
    // The pool counts every allocation, the platform's own for the drivers
    // (LocateHandleBuffer's buffer, ...) included, and fails the Nth itself.
    pool_.fail_nth(nth, status);
    return;
  }
  armed_.push_back(Armed{point, operation, nth, status});
}

void Faults::also_arm(FaultPoint point, unsigned long long nth, EFI_STATUS status, int operation) {
  if (nth == 0) return;
  if (point == FaultPoint::kAllocatePool) {
    pool_.fail_nth(nth, status);
    return;
  }
  armed_.push_back(Armed{point, operation, nth, status});
}

void Faults::disarm(FaultPoint point, int operation) {
  if (point == FaultPoint::kAllocatePool) pool_.fail_nth(0);
  for (size_t i = 0; i < armed_.size();) {
    if (armed_[i].point == point && armed_[i].operation == operation) {
      armed_.erase(armed_.begin() + static_cast<long>(i));
    } else {
      // Advances only when nothing was erased, since an erase moves the next entry into slot i.
      ++i;
    }
  }
}

void Faults::disarm_all() {
  pool_.fail_nth(0);
  armed_.clear();
}

bool Faults::armed() const { return !armed_.empty() || pool_.failing(); }

// Adds a zero count on first use. The reference holds only until the next new count is added, so
// use it at once.
unsigned long long& Faults::count_of(FaultPoint point, int operation) {
  for (Count& c : counts_)
    if (c.point == point && c.operation == operation) return c.calls;
  counts_.push_back(Count{point, operation, 0});
  return counts_.back().calls;
}

bool Faults::fire(FaultPoint point, const std::string& detail, EFI_STATUS* status, int operation) {
  ++count_of(point, kAnyOperation);
  if (operation != kAnyOperation) {
    bool seen = false;
    for (int o : operations_seen_) seen = seen || o == operation;
    if (!seen) operations_seen_.push_back(operation);
    ++count_of(point, operation);
  }
  // Every arming of the point counts this call; the first that comes due fails
  // it (and one armed for the same call with it is spent).
  std::optional<Armed> due;
  for (size_t i = 0; i < armed_.size();) {
    Armed& a = armed_[i];
    if (a.point != point || (a.operation != kAnyOperation && a.operation != operation) || --a.countdown != 0) {
      ++i;
      continue;
    }
    if (!due) due = a;
    armed_.erase(armed_.begin() + static_cast<long>(i));
  }
  if (!due) return false;
  *status = due->status;
  fired_.push_back(FiredFault{point, operation, count_of(point, due->operation), due->status, detail});
  return true;
}

unsigned long long Faults::calls(FaultPoint point, int operation) const {
  if (point == FaultPoint::kAllocatePool) return pool_.attempts();
  for (const Count& c : counts_)
    if (c.point == point && c.operation == operation) return c.calls;
  return 0;
}

}  // namespace sim
