// Fault injection: a service of the simulated platform answers its Nth call with
// a chosen error status instead of doing its work, so every failure path of a
// driver can be reached, for the loaded images and the linked drivers alike (both
// call the same services). Every point counts its calls from the platform's start,
// armed or not, so a sweep knows how many points a run has.
//
//   p.faults.arm(sim::FaultPoint::kGetVariable, 3, EFI_DEVICE_ERROR);
//   ... the third GetVariable from now fails, once ...
//   for (const sim::FiredFault& f : p.faults.fired()) ...
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/uefi/base.h"

namespace sim {

class Pool;

enum class FaultPoint {
  kAllocatePool,  // counted and failed by the pool itself (Pool::fail_nth)
  kGetVariable,
  kSetVariable,
  kInstallConfigurationTable,
  kInstallProtocolInterface,  // and InstallMultipleProtocolInterfaces
  kCreateEvent,               // and CreateEventEx
  kLocateProtocol,
  kLocateHandleBuffer,
  kHandleProtocol,
  kReadSection,       // EFI_FIRMWARE_VOLUME2_PROTOCOL.ReadSection
  kVerifySignedData,  // the signature service, by operation
  kDigestRanges,
  kRegisterProtocolNotify,
  kLocateHandle,
  kLocateDevicePath,
  kFreePool,     // the block stays allocated, as a failed FreePool leaves it
  kCloseEvent,   // the event stays open
  kSignalEvent,  // nothing is signalled
  kOpenProtocol,
  kMeasure,  // the image measurement service, each of its members
  kPcd,      // the configuration database: a Set fails, a Get answers 0
};

inline constexpr FaultPoint kAllFaultPoints[] = {
    FaultPoint::kAllocatePool,
    FaultPoint::kGetVariable,
    FaultPoint::kSetVariable,
    FaultPoint::kInstallConfigurationTable,
    FaultPoint::kInstallProtocolInterface,
    FaultPoint::kCreateEvent,
    FaultPoint::kLocateProtocol,
    FaultPoint::kLocateHandleBuffer,
    FaultPoint::kHandleProtocol,
    FaultPoint::kReadSection,
    FaultPoint::kVerifySignedData,
    FaultPoint::kDigestRanges,
    FaultPoint::kRegisterProtocolNotify,
    FaultPoint::kLocateHandle,
    FaultPoint::kLocateDevicePath,
    FaultPoint::kFreePool,
    FaultPoint::kCloseEvent,
    FaultPoint::kSignalEvent,
    FaultPoint::kOpenProtocol,
    FaultPoint::kMeasure,
    FaultPoint::kPcd,
};

// "AllocatePool", "GetVariable", ..., "OpenProtocol", "Measure", "Pcd".
const char* fault_point_name(FaultPoint point);
std::optional<FaultPoint> fault_point_named(const std::string& name);

// Any operation of VerifySignedData (for the other points operation is always this).
inline constexpr int kAnyOperation = -1;

struct FiredFault {
  FaultPoint point;
  int operation;            // VerifySignedData's operation, else kAnyOperation
  unsigned long long call;  // which call of the point (of the operation), 1-based from the start
  EFI_STATUS status;
  std::string detail;  // what the call was about: a variable, a GUID, a size
};

class Faults {
 public:
  explicit Faults(Pool& pool);
  Faults(const Faults&) = delete;
  Faults& operator=(const Faults&) = delete;

  // The Nth call from now (1 = the next one) of the point (of one operation of
  // VerifySignedData, or of any) fails with status, once. Arming a point again
  // replaces its earlier arming; nth 0 disarms it.
  void arm(FaultPoint point, unsigned long long nth, EFI_STATUS status, int operation = kAnyOperation);
  // The same, beside what is armed already (two failures at once, of one point
  // or of two).
  void also_arm(FaultPoint point, unsigned long long nth, EFI_STATUS status, int operation = kAnyOperation);
  void disarm(FaultPoint point, int operation = kAnyOperation);
  void disarm_all();
  bool armed() const;

  // Called by each service on entry: true, with *status, when this call fails.
  bool fire(FaultPoint point, const std::string& detail, EFI_STATUS* status, int operation = kAnyOperation);

  // Calls of a point (of one operation) since the platform started.
  unsigned long long calls(FaultPoint point, int operation = kAnyOperation) const;
  // Operations of VerifySignedData seen so far, in first-call order.
  const std::vector<int>& operations_seen() const { return operations_seen_; }
  const std::vector<FiredFault>& fired() const { return fired_; }

 private:
  struct Armed {
    FaultPoint point;
    int operation;
    unsigned long long countdown;
    EFI_STATUS status;
  };
  struct Count {
    FaultPoint point;
    int operation;
    unsigned long long calls;
  };
  unsigned long long& count_of(FaultPoint point, int operation);

  Pool& pool_;
  std::vector<Armed> armed_;
  std::vector<Count> counts_;
  std::vector<int> operations_seen_;
  std::vector<FiredFault> fired_;
};

}  // namespace sim
