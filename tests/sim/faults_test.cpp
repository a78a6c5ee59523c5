// Fault injection: each service fails on its Nth call from arming, once, with the
// status given, leaves its outputs alone, and says so in the fired list; the
// calls before and after it do their work.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sim/launch/pcd_database.h"
#include "sim/measure/recorder.h"
#include "sim/platform.h"
#include "sim/text.h"

namespace {

constexpr EFI_GUID kGuid = {0x5EC0F1A1, 0x0000, 0x4A11, {0x8B, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x42}};

struct ServiceCase {
  const char* name;
  sim::FaultPoint point;
  std::function<void(sim::Platform&)> set_up;
  std::function<EFI_STATUS(sim::Platform&)> call;  // one call of the service, with fresh outputs
  const char* detail;                              // what the fired record says of it
};
// GoogleTest finds this overload and prints the case by name instead of dumping the bytes of the
// struct.
void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.name; }

void nothing(sim::Platform&) {}

void install_guid(sim::Platform& p) {
  EFI_HANDLE h = nullptr;
  (void)p.protocols.install(&h, kGuid, nullptr);
}

void EFIAPI ignore_event(EFI_EVENT, void*) {}
void EFIAPI count_event(EFI_EVENT, void* context) { ++*static_cast<int*>(context); }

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
     [](sim::Platform& p) {
       p.variables.put(u"A", kGuid, 7, {1, 2});
     },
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
       return p.boot_services()->HandleProtocol(p.protocols.handles_with(kGuid)[0], &kGuid, &interface);
     },
     "5EC0F1A1-0000-4A11-8B1D-000000000042"},
    {"OpenProtocol", sim::FaultPoint::kOpenProtocol, install_guid,
     [](sim::Platform& p) {
       void* interface = &p;
       const EFI_STATUS s = p.boot_services()->OpenProtocol(p.protocols.handles_with(kGuid)[0], &kGuid, &interface,
                                                            nullptr, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
       if (EFI_ERROR(s) && interface != &p) return EFI_ABORTED;
       return s;
     },
     "5EC0F1A1-0000-4A11-8B1D-000000000042"},
    {"RegisterProtocolNotify", sim::FaultPoint::kRegisterProtocolNotify, nothing,
     [](sim::Platform& p) {
       EFI_EVENT event = nullptr;
       if (EFI_ERROR(p.boot_services()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ignore_event, nullptr, &event)))
         return EFI_ABORTED;
       void* registration = nullptr;
       const EFI_STATUS s = p.boot_services()->RegisterProtocolNotify(&kGuid, event, &registration);
       if (EFI_ERROR(s) && registration != nullptr) return EFI_ABORTED;
       return s;
     },
     "5EC0F1A1-0000-4A11-8B1D-000000000042"},
    {"LocateHandle", sim::FaultPoint::kLocateHandle, install_guid,
     [](sim::Platform& p) {
       EFI_HANDLE handles[4] = {};
       UINTN size = sizeof handles;
       const EFI_STATUS s = p.boot_services()->LocateHandle(ByProtocol, &kGuid, nullptr, &size, handles);
       if (EFI_ERROR(s) && handles[0] != nullptr) return EFI_ABORTED;
       return s;
     },
     "5EC0F1A1-0000-4A11-8B1D-000000000042"},
    {"LocateDevicePath", sim::FaultPoint::kLocateDevicePath,
     [](sim::Platform& p) {
       static const UINT8 path[] = {0x7F, 0xFF, 0x04, 0x00};
       EFI_HANDLE h = nullptr;
       (void)p.protocols.install(&h, EFI_DEVICE_PATH_PROTOCOL_GUID, const_cast<UINT8*>(path));
       (void)p.protocols.install(&h, kGuid, nullptr);
     },
     [](sim::Platform& p) {
       static const UINT8 path[] = {0x7F, 0xFF, 0x04, 0x00};
       auto* remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<UINT8*>(path));
       EFI_HANDLE device = nullptr;
       const EFI_STATUS s = p.boot_services()->LocateDevicePath(&kGuid, &remaining, &device);
       if (EFI_ERROR(s) && device != nullptr) return EFI_ABORTED;
       return s;
     },
     "5EC0F1A1-0000-4A11-8B1D-000000000042"},
    {"FreePool", sim::FaultPoint::kFreePool, nothing,
     [](sim::Platform& p) {
       void* buffer = nullptr;
       if (EFI_ERROR(p.boot_services()->AllocatePool(EfiBootServicesData, 24, &buffer))) return EFI_ABORTED;
       const EFI_STATUS s = p.boot_services()->FreePool(buffer);
       // A failed FreePool leaves the block allocated.
       if (EFI_ERROR(s) && (!p.pool.owns(buffer) || EFI_ERROR(p.pool.free(buffer)))) return EFI_ABORTED;
       return s;
     },
     "block #2"},
    {"CloseEvent", sim::FaultPoint::kCloseEvent, nothing,
     [](sim::Platform& p) {
       EFI_EVENT event = nullptr;
       if (EFI_ERROR(p.boot_services()->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &event))) return EFI_ABORTED;
       const EFI_STATUS s = p.boot_services()->CloseEvent(event);
       // A failed CloseEvent leaves the event open.
       if (EFI_ERROR(s) && EFI_ERROR(p.events.close(event))) return EFI_ABORTED;
       return s;
     },
     ""},
    {"SignalEvent", sim::FaultPoint::kSignalEvent, nothing,
     [](sim::Platform& p) {
       static int notified = 0;
       EFI_EVENT event = nullptr;
       if (EFI_ERROR(p.boot_services()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, count_event, &notified, &event)))
         return EFI_ABORTED;
       const int before = notified;
       const EFI_STATUS s = p.boot_services()->SignalEvent(event);
       if (EFI_ERROR(s) && notified != before) return EFI_ABORTED;  // nothing signalled
       if (!EFI_ERROR(s) && notified != before + 1) return EFI_ABORTED;
       return s;
     },
     ""},
    {"MeasureImageBuffer", sim::FaultPoint::kMeasure, nothing,
     [](sim::Platform& p) {
       sim::measure::Recorder recorder(p);
       const UINT8 image[4] = {};
       const EFI_STATUS s = recorder.interface()->MeasureImageBuffer(0, image, sizeof image, 0, 0, 0, nullptr);
       if (EFI_ERROR(s) && !recorder.images.empty()) return EFI_ABORTED;
       return s;
     },
     "MeasureImageBuffer"},
    {"PcdSetBool", sim::FaultPoint::kPcd, nothing,
     [](sim::Platform&) {
       sim::PcdDatabase pcd;
       const EFI_STATUS s = pcd.protocol()->SetBool(559, TRUE);
       if (EFI_ERROR(s) && !pcd.writes.empty()) return EFI_ABORTED;
       return s;
     },
     "SetBool 559"},
};

// A Get of the configuration database has no status: its fault makes it answer 0.
TEST(FaultPoints, APcdGetThatFailsAnswersZero) {
  sim::Platform p;
  sim::PcdDatabase pcd;
  ASSERT_EQ(pcd.protocol()->Set32(560, 80), EFI_SUCCESS);
  ASSERT_EQ(pcd.protocol()->SetBool(483, TRUE), EFI_SUCCESS);
  p.faults.arm(sim::FaultPoint::kPcd, 1, EFI_NOT_FOUND);
  EXPECT_EQ(pcd.protocol()->Get32(560), 0u);
  EXPECT_EQ(pcd.protocol()->Get32(560), 80u);
  p.faults.arm(sim::FaultPoint::kPcd, 1, EFI_NOT_FOUND);
  EXPECT_EQ(pcd.protocol()->GetBool(483), FALSE);
  EXPECT_EQ(pcd.protocol()->GetBool(483), TRUE);
  ASSERT_EQ(p.faults.fired().size(), 2u);
  EXPECT_EQ(p.faults.fired()[0].detail, "Get32 560");
  EXPECT_EQ(p.faults.fired()[1].detail, "GetBool 483");
}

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

// Two failures at once: of one point (each arming counts every call) and of two.
TEST(FaultPoints, TwoArmingsFailTheirOwnCalls) {
  sim::Platform p;
  p.variables.put(u"A", kGuid, 7, {1});
  const auto get = [&] {
    UINT8 data[4] = {};
    UINTN size = sizeof data;
    return p.runtime_services()->GetVariable(u"A", &kGuid, nullptr, &size, data);
  };
  const auto set = [&] {
    const UINT8 data = 1;
    return p.runtime_services()->SetVariable(u"A", &kGuid, 7, 1, &data);
  };
  p.faults.also_arm(sim::FaultPoint::kGetVariable, 4, EFI_DEVICE_ERROR);
  p.faults.also_arm(sim::FaultPoint::kGetVariable, 2, EFI_NOT_FOUND);
  p.faults.also_arm(sim::FaultPoint::kSetVariable, 1, EFI_WRITE_PROTECTED);
  const std::vector<EFI_STATUS> got = {get(), get(), set(), get(), get(), get(), set()};
  EXPECT_EQ(got, (std::vector<EFI_STATUS>{EFI_SUCCESS, EFI_NOT_FOUND, EFI_WRITE_PROTECTED, EFI_SUCCESS,
                                          EFI_DEVICE_ERROR, EFI_SUCCESS, EFI_SUCCESS}));
  EXPECT_FALSE(p.faults.armed());
  ASSERT_EQ(p.faults.fired().size(), 3u);
  EXPECT_EQ(p.faults.fired()[0].call, 2u);
  EXPECT_EQ(p.faults.fired()[2].call, 4u);
}
