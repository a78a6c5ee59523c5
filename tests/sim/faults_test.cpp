// Fault injection: each service fails on its Nth call from arming, once, with the
// status given, leaves its outputs alone, and says so in the fired list; the
// calls before and after it do their work.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sim/platform.h"
#include "sim/text.h"

namespace {

constexpr EFI_GUID kGuid = {0x5EC0F1A1, 0x0000, 0x4A11, {0x8B, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x42}};

struct ServiceCase {
  // Also used as the suffix of the generated test names, where GoogleTest accepts only letters,
  // digits and underscores, and needs each name to be different.
  const char* name;
  sim::FaultPoint point;
  std::function<void(sim::Platform&)> set_up;
  std::function<EFI_STATUS(sim::Platform&)> call;  // one call of the service, with fresh outputs
  // Names the target of the failed call: a size for the pool, a variable's name and GUID, or a
  // GUID alone. It is empty for plain CreateEvent, which has no group to name.
  const char* detail;                             // what the fired record says of it
};
// GoogleTest finds this overload and prints the case by name instead of dumping the bytes of the
// struct.
void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.name; }

void nothing(sim::Platform&) {}

EFI_STATUS create_event(sim::Platform& p, bool ex) {
  EFI_EVENT event = nullptr;
  const EFI_STATUS s = ex ? p.boot_services()->CreateEventEx(0, TPL_CALLBACK, nullptr, nullptr, &kGuid, &event)
                          : p.boot_services()->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &event);
  // EFI_ABORTED is a marker used by these cases. No test here arms that status, so returning it
  // makes the comparison with the armed status fail and exposes the written output.
  if (EFI_ERROR(s) && event != nullptr) return EFI_ABORTED;  // an output written on failure
  return s;
}

const ServiceCase kCases[] = {
    {"AllocatePool", sim::FaultPoint::kAllocatePool, nothing,
     [](sim::Platform& p) {
       void* buffer = nullptr;
       const EFI_STATUS s = p.boot_services()->AllocatePool(EfiBootServicesData, 24, &buffer);
       // Successful calls give their buffer back, so the check for outstanding pool memory at the
       // end of the test sees only real leaks.
       if (!EFI_ERROR(s)) (void)p.boot_services()->FreePool(buffer);
       return s;
     },
     "24 bytes"},
    {"GetVariable", sim::FaultPoint::kGetVariable,
     [](sim::Platform& p) { p.variables.put(u"A", kGuid, 7, {1, 2}); },
     [](sim::Platform& p) {
       UINT8 data[4] = {};
       UINTN size = sizeof data;
       const EFI_STATUS s = p.runtime_services()->GetVariable(u"A", &kGuid, nullptr, &size, data);
       // The stored variable is 2 bytes long and the buffer 4, so a size other than 4 after a
       // failure means the service wrote its output anyway.
       if (EFI_ERROR(s) && size != sizeof data) return EFI_ABORTED;
       return s;
     },
     "A 5EC0F1A1-0000-4A11-8B1D-000000000042"},
    {"SetVariable", sim::FaultPoint::kSetVariable, nothing,
     [](sim::Platform& p) {
       const UINT8 data = 1;
       return p.runtime_services()->SetVariable(u"B", &kGuid, 7, 1, &data);
     },
     "B 5EC0F1A1-0000-4A11-8B1D-000000000042"},
    {"InstallConfigurationTable", sim::FaultPoint::kInstallConfigurationTable, nothing,
     [](sim::Platform& p) {
       // Static, so the address given to the platform remains valid after the lambda returns.
       static int table;
       return p.boot_services()->InstallConfigurationTable(&kGuid, &table);
     },
     "5EC0F1A1-0000-4A11-8B1D-000000000042"},
    {"InstallProtocolInterface", sim::FaultPoint::kInstallProtocolInterface, nothing,
     [](sim::Platform& p) {
       EFI_HANDLE handle = nullptr;
       return p.boot_services()->InstallProtocolInterface(&handle, &kGuid, EFI_NATIVE_INTERFACE, nullptr);
     },
     "5EC0F1A1-0000-4A11-8B1D-000000000042"},
    {"InstallMultipleProtocolInterfaces", sim::FaultPoint::kInstallProtocolInterface, nothing,
     [](sim::Platform& p) {
       EFI_HANDLE handle = nullptr;
       // The first null is the interface that goes with the GUID, and the second ends the list.
       // This service shares its fault point with InstallProtocolInterface.
       return p.boot_services()->InstallMultipleProtocolInterfaces(&handle, &kGuid, nullptr, nullptr);
     },
     "5EC0F1A1-0000-4A11-8B1D-000000000042"},
    {"CreateEvent", sim::FaultPoint::kCreateEvent, nothing, [](sim::Platform& p) { return create_event(p, false); },
     ""},
    {"CreateEventEx", sim::FaultPoint::kCreateEvent, nothing, [](sim::Platform& p) { return create_event(p, true); },
     "5EC0F1A1-0000-4A11-8B1D-000000000042"},
    {"LocateProtocol", sim::FaultPoint::kLocateProtocol,
     [](sim::Platform& p) {
       EFI_HANDLE h = nullptr;
       (void)p.protocols.install(&h, kGuid, nullptr);
     },
     [](sim::Platform& p) {
       // Starts as a non-null marker. The set-up installs a null interface, so an untouched output
       // can be told from one that was filled in or cleared.
       void* interface = &p;
       const EFI_STATUS s = p.boot_services()->LocateProtocol(&kGuid, nullptr, &interface);
       if (EFI_ERROR(s) && interface != &p) return EFI_ABORTED;
       return s;
     },
     "5EC0F1A1-0000-4A11-8B1D-000000000042"},
    {"LocateHandleBuffer", sim::FaultPoint::kLocateHandleBuffer,
     [](sim::Platform& p) {
       EFI_HANDLE h = nullptr;
       (void)p.protocols.install(&h, kGuid, nullptr);
     },
     [](sim::Platform& p) {
       UINTN count = 0;
       EFI_HANDLE* buffer = nullptr;
       const EFI_STATUS s = p.boot_services()->LocateHandleBuffer(ByProtocol, &kGuid, nullptr, &count, &buffer);
       // The caller owns the returned handle buffer and has to free it. After a failure there
       // should be none, which the next line checks.
       if (!EFI_ERROR(s)) (void)p.boot_services()->FreePool(buffer);
       if (EFI_ERROR(s) && buffer != nullptr) return EFI_ABORTED;
       return s;
     },
     "5EC0F1A1-0000-4A11-8B1D-000000000042"},
    {"HandleProtocol", sim::FaultPoint::kHandleProtocol,
     [](sim::Platform& p) {
       EFI_HANDLE h = nullptr;
       (void)p.protocols.install(&h, kGuid, nullptr);
     },
     [](sim::Platform& p) {
       void* interface = nullptr;
       // Looks the handle up again on each call, relying on the set-up having installed the
       // protocol on one.
       return p.boot_services()->HandleProtocol(p.protocols.handles_with(kGuid)[0], &kGuid, &interface);
     },
     "5EC0F1A1-0000-4A11-8B1D-000000000042"},
};

class Faults : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(Faults, TheNthCallFailsOnceWithTheStatusGiven) {
  const ServiceCase& c = GetParam();
  sim::Platform p;
  c.set_up(p);
  // Arms the second call from here, so the three calls below have to succeed, fail and succeed.
  p.faults.arm(c.point, 2, EFI_VOLUME_CORRUPTED);
  EXPECT_TRUE(p.faults.armed());
  EXPECT_EQ(c.call(p), EFI_SUCCESS);
  EXPECT_EQ(c.call(p), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(c.call(p), EFI_SUCCESS);
  // A fault is used up once it fires, which is also why the third call succeeded.
  EXPECT_FALSE(p.faults.armed());
  ASSERT_EQ(p.faults.fired().size(), 1u);
  const sim::FiredFault& f = p.faults.fired()[0];
  EXPECT_EQ(f.point, c.point);
  // Counted back from the total after three calls, so the check does not depend on how many calls
  // the point had seen before arming.
  EXPECT_EQ(f.call, p.faults.calls(c.point) - 1);  // the second of the three from arming
  EXPECT_EQ(f.status, EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(f.detail, c.detail);
  EXPECT_EQ(p.pool.outstanding(), 0u) << p.pool.report();
}

TEST_P(Faults, ADisarmedPointFailsNothing) {
  const ServiceCase& c = GetParam();
  sim::Platform p;
  c.set_up(p);
  // Armed for the very next call, so a disarm that did nothing would show at once. The two halves
  // cover disarming one point and disarming all of them.
  p.faults.arm(c.point, 1, EFI_DEVICE_ERROR);
  p.faults.disarm(c.point);
  EXPECT_EQ(c.call(p), EFI_SUCCESS);
  p.faults.arm(c.point, 1, EFI_DEVICE_ERROR);
  p.faults.disarm_all();
  EXPECT_EQ(c.call(p), EFI_SUCCESS);
  EXPECT_TRUE(p.faults.fired().empty());
}

INSTANTIATE_TEST_SUITE_P(Services, Faults, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FaultPoints, EveryPointHasAName) {
  for (sim::FaultPoint point : sim::kAllFaultPoints) {
    const std::string name = sim::fault_point_name(point);
    // Going from point to name and back also shows that no two points share a name, since one of
    // them would then come back as the other.
    EXPECT_EQ(sim::fault_point_named(name), point) << name;
  }
  // One letter longer than a real name, so a match on the prefix alone would be caught.
  EXPECT_FALSE(sim::fault_point_named("GetVariables").has_value());
}

// The pool's own countdown is what AllocatePool injection arms: allocations the
// platform makes for a service (LocateHandleBuffer's buffer) count and fail too.
TEST(FaultPoints, PoolInjectionReachesThePlatformsOwnAllocations) {
  sim::Platform p;
  EFI_HANDLE h = nullptr;
  (void)p.protocols.install(&h, kGuid, nullptr);
  // Only the pool is armed, not LocateHandleBuffer itself. The service fails because its internal
  // allocation does, and the fired record names the pool as the point.
  p.faults.arm(sim::FaultPoint::kAllocatePool, 1, EFI_OUT_OF_RESOURCES);
  UINTN count = 0;
  EFI_HANDLE* buffer = nullptr;
  EXPECT_EQ(p.boot_services()->LocateHandleBuffer(ByProtocol, &kGuid, nullptr, &count, &buffer), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(p.faults.fired().size(), 1u);
  EXPECT_EQ(p.faults.fired()[0].point, sim::FaultPoint::kAllocatePool);
  // The failed call leaves no buffer behind.
  EXPECT_EQ(p.pool.outstanding(), 0u);
}

}  // namespace
