// The simulated handle and protocol database, through the boot services.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/device_path_builder.h"
#include "sim/platform.h"

namespace {

// Exercises the handle and protocol services of a simulated platform and checks the outcome
// through returned statuses, output arguments and the platform's own protocol database, call log
// and pool. The Protocols fixture builds one platform per test; install() puts an interface on a
// handle, and watch() yields a registration key that the locate calls can then search by. A
// registration remembers how far it has been read, so the order of installs and locates within a
// test decides what comes back. LocateDevicePath adds a small tree of device paths to the same
// fixture. Handle buffers come from the pool and must be freed by the test, because teardown fails
// on blocks still live.
constexpr EFI_GUID kProtocolA = {0xA0000000, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
// Differs from kProtocolA only in the first field, so a GUID comparison that skipped that field
// would mix the two up and fail the tests below.
constexpr EFI_GUID kProtocolB = {0xB0000000, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

struct Protocols : ::testing::Test {
  sim::Platform p;
  EFI_BOOT_SERVICES* bs = p.boot_services();
  // Only the addresses of these act as interfaces. Distinct members give distinct pointers, so a
  // test can tell which install an answer came from; the values 1, 2 and 3 are not checked.
  int interface_a = 1, interface_b = 2, interface_c = 3;

  // A null handle asks for a new one, while an existing handle gets the protocol added to it. The
  // service writes to the local copy of the parameter, so the caller must take the return value to
  // learn the new handle. The check is EXPECT because gtest's ASSERT macros cannot be used in a
  // function that returns a value.
  EFI_HANDLE install(const EFI_GUID& guid, void* interface, EFI_HANDLE handle = nullptr) {
    EXPECT_EQ(bs->InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, interface), EFI_SUCCESS);
    return handle;
  }

  // A TPL_CALLBACK event counting its notifications, registered for the protocol.
  int notified = 0;
  // The returned key is what ByRegisterNotify and LocateProtocol take as their search position.
  // Watches made in one test share the notified counter, so two of them would add into the same
  // number.
  void* watch(const EFI_GUID& guid) {
    EFI_EVENT e = nullptr;
    EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, count, &notified, &e), EFI_SUCCESS);
    void* registration = nullptr;
    EXPECT_EQ(bs->RegisterProtocolNotify(&guid, e, &registration), EFI_SUCCESS);
    return registration;
  }
  // Static, with the firmware calling convention, because the event calls it through a plain
  // function pointer. It has no fixture object, so the counter's address arrives as the context.
  static void EFIAPI count(EFI_EVENT, void* context) { ++*static_cast<int*>(context); }

  // Runs after the test body while the platform still exists, and applies to fixtures derived from
  // this one too. On failure the report shows the size and type of the blocks left over.
  void TearDown() override { EXPECT_EQ(p.pool.outstanding(), 0u) << p.pool.report(); }
};

TEST_F(Protocols, InstallHandleProtocolUninstall) {
  EFI_HANDLE h = install(kProtocolA, &interface_a);
  ASSERT_NE(h, nullptr);
  void* found = nullptr;
  EXPECT_EQ(bs->HandleProtocol(h, &kProtocolA, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &interface_a);
  // The handle is valid but lacks this protocol, hence EFI_UNSUPPORTED. found still held
  // &interface_a from the call before, so the null check shows that the failed lookup overwrote
  // it.
  EXPECT_EQ(bs->HandleProtocol(h, &kProtocolB, &found), EFI_UNSUPPORTED);
  EXPECT_EQ(found, nullptr);

  // The same protocol twice on one handle is refused, and so is a handle that is not one.
  EFI_HANDLE same = h;
  // Works on a copy since the handle argument is in and out; h stays usable whatever the service
  // does to it.
  EXPECT_EQ(bs->InstallProtocolInterface(&same, &kProtocolA, EFI_NATIVE_INTERFACE, &interface_b),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(p.calls.entries.back().status, EFI_INVALID_PARAMETER);  // recorded with its real status
  // A non-null handle means "add to this one", so the service has to recognise it. The address of
  // an int is non-null but was never handed out as a handle.
  EFI_HANDLE bogus = &interface_c;
  EXPECT_EQ(bs->InstallProtocolInterface(&bogus, &kProtocolA, EFI_NATIVE_INTERFACE, &interface_b),
            EFI_INVALID_PARAMETER);

  // The second protocol keeps the handle alive when the first is removed, so the two removals
  // below can be told apart: one leaves the handle, the other ends it.
  install(kProtocolB, &interface_b, h);
  EXPECT_EQ(bs->UninstallProtocolInterface(h, &kProtocolA, &interface_b), EFI_NOT_FOUND);  // wrong interface
  EXPECT_EQ(bs->UninstallProtocolInterface(h, &kProtocolA, &interface_a), EFI_SUCCESS);
  EXPECT_EQ(bs->HandleProtocol(h, &kProtocolB, &found), EFI_SUCCESS);
  // Once its last protocol is gone the handle is gone.
  EXPECT_EQ(bs->UninstallProtocolInterface(h, &kProtocolB, &interface_b), EFI_SUCCESS);
  // The status is no longer EFI_UNSUPPORTED, which would mean a live handle without the protocol.
  // The handle itself is now unknown.
  EXPECT_EQ(bs->HandleProtocol(h, &kProtocolB, &found), EFI_INVALID_PARAMETER);
}

TEST_F(Protocols, ReinstallReplacesTheInterfaceAndNotifies) {
  EFI_HANDLE h = install(kProtocolA, &interface_a);
  void* registration = watch(kProtocolA);
  // The old interface has to match what is installed. The handle holds interface_a, so naming
  // interface_b is refused, and a refused call must not notify either.
  EXPECT_EQ(bs->ReinstallProtocolInterface(h, &kProtocolA, &interface_b, &interface_c), EFI_NOT_FOUND);
  EXPECT_EQ(notified, 0);
  EXPECT_EQ(bs->ReinstallProtocolInterface(h, &kProtocolA, &interface_a, &interface_b), EFI_SUCCESS);
  EXPECT_EQ(notified, 1);
  void* found = nullptr;
  // The registration was made before the swap, yet it reaches the handle and yields the
  // replacement interface, not the one present at registration time.
  EXPECT_EQ(bs->LocateProtocol(&kProtocolA, registration, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &interface_b);
}

TEST_F(Protocols, RegisterNotifySignalsOnEveryLaterInstall) {
  EFI_HANDLE before = install(kProtocolA, &interface_a);
  void* registration = watch(kProtocolA);
  EXPECT_EQ(notified, 0);  // registering signals nothing

  EFI_HANDLE first = install(kProtocolA, &interface_b);
  install(kProtocolB, &interface_c);  // another protocol: no signal
  EFI_HANDLE second = install(kProtocolA, &interface_c);
  // Two, not three: the install of kProtocolB does not count. Checking right after the installs
  // also requires the notifications to have run by the time each install returned.
  EXPECT_EQ(notified, 2);

  // ByRegisterNotify hands out the handles one per call, oldest first. As in the
  // DXE core, a registration starts at the head of the protocol's list, so the
  // handle that had the protocol before the registration comes first.
  EFI_HANDLE got = nullptr;
  // size carries the capacity in and the bytes used out, so it is set afresh before each call. The
  // protocol argument stays null because the registration already fixes the protocol.
  UINTN size = sizeof got;
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, registration, &size, &got), EFI_SUCCESS);
  EXPECT_EQ(size, sizeof(EFI_HANDLE));
  EXPECT_EQ(got, before);
  size = sizeof got;
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, registration, &size, &got), EFI_SUCCESS);
  EXPECT_EQ(got, first);
  size = sizeof got;
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, registration, &size, &got), EFI_SUCCESS);
  EXPECT_EQ(got, second);
  size = sizeof got;
  // Three handles carry kProtocolA and three calls have returned them, so the fourth finds nothing
  // left.
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, registration, &size, &got), EFI_NOT_FOUND);
}

TEST_F(Protocols, LocateHandleByRegisterNotifyAsksForRoomFirst) {
  void* registration = watch(kProtocolA);
  EFI_HANDLE h = install(kProtocolA, &interface_a);
  UINTN size = 0;
  // With a capacity of 0 the null buffer is not an error: the needed size is reported before there
  // is anything to write.
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, registration, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(EFI_HANDLE));
  // Asking for the size did not use the handle up.
  EFI_HANDLE got = nullptr;
  // The size reported by the previous call is passed straight back as the capacity, the usual
  // two-step way to fetch a result.
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, registration, &size, &got), EFI_SUCCESS);
  EXPECT_EQ(got, h);
}

TEST_F(Protocols, RegistrationSkipsHandlesThatLostTheProtocol) {
  void* registration = watch(kProtocolA);
  EFI_HANDLE gone = install(kProtocolA, &interface_a);
  // Keeps this handle alive after it loses kProtocolA. Without it the handle would vanish, and the
  // test would cover a deleted handle instead of a live one that no longer matches.
  install(kProtocolB, &interface_b, gone);
  EFI_HANDLE kept = install(kProtocolA, &interface_c);
  ASSERT_EQ(bs->UninstallProtocolInterface(gone, &kProtocolA, &interface_a), EFI_SUCCESS);
  EFI_HANDLE got = nullptr;
  UINTN size = sizeof got;
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, registration, &size, &got), EFI_SUCCESS);
  EXPECT_EQ(got, kept);
}

TEST_F(Protocols, LocateProtocolWithARegistration) {
  install(kProtocolA, &interface_a);
  void* registration = watch(kProtocolA);
  void* found = nullptr;
  // The instance that existed before the registration is handed out first, once.
  EXPECT_EQ(bs->LocateProtocol(&kProtocolA, registration, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &interface_a);
  // The registration has moved past its only instance. The output is cleared as well, so a caller
  // that ignores the status does not keep the old interface.
  EXPECT_EQ(bs->LocateProtocol(&kProtocolA, registration, &found), EFI_NOT_FOUND);
  EXPECT_EQ(found, nullptr);
  // Without a registration the search starts from the beginning and does not touch the
  // registration's position: the keyed calls below go on with interface_b, not interface_a.
  EXPECT_EQ(bs->LocateProtocol(&kProtocolA, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &interface_a);
  install(kProtocolA, &interface_b);
  install(kProtocolA, &interface_c);
  EXPECT_EQ(bs->LocateProtocol(&kProtocolA, registration, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &interface_b);
  EXPECT_EQ(bs->LocateProtocol(&kProtocolA, registration, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &interface_c);
  EXPECT_EQ(bs->LocateProtocol(&kProtocolA, registration, &found), EFI_NOT_FOUND);
}

TEST_F(Protocols, LocateHandleBufferByProtocol) {
  EFI_HANDLE a = install(kProtocolA, &interface_a);
  // Sits between the two matching installs, so the result has to skip a handle without the
  // protocol while keeping install order.
  install(kProtocolB, &interface_b);
  EFI_HANDLE c = install(kProtocolA, &interface_c);
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &kProtocolA, nullptr, &count, &handles), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(handles[0], a);
  EXPECT_EQ(handles[1], c);
  // The buffer is an ordinary pool block of boot services data owned by the caller, which is why
  // the test frees it.
  EXPECT_EQ(p.pool.find(handles)->type, EfiBootServicesData);
  bs->FreePool(handles);

  // From the call above count is still 2 and handles still points at the freed buffer, so the zero
  // and null checks prove that both outputs are reset when nothing matches.
  const EFI_GUID unknown = {1, 2, 3, {4}};
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &unknown, nullptr, &count, &handles), EFI_NOT_FOUND);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(handles, nullptr);
  // Makes the next pool allocation fail, which is the one for the handle buffer.
  p.pool.fail_nth(1);
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kProtocolA, nullptr, &count, &handles), EFI_OUT_OF_RESOURCES);

  // LocateHandle with a buffer too small says how much room it needs.
  EFI_HANDLE one = nullptr;
  // Room for one handle while two match. In a 64-bit build 8 goes in and 16 comes out.
  UINTN size = sizeof one;
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kProtocolA, nullptr, &size, &one), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
}

TEST_F(Protocols, LocateHandleBufferByRegisterNotifyKeepsTheHandleWhenThePoolFails) {
  void* registration = watch(kProtocolA);
  EFI_HANDLE h = install(kProtocolA, &interface_a);
  install(kProtocolA, &interface_b);
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  // Set after the installs so that the count starts at the buffer allocation. The failure happens
  // once, so the identical call below succeeds and must still return the first handle; had the
  // failed call used it up, the second one would appear.
  p.pool.fail_nth(1);
  EXPECT_EQ(bs->LocateHandleBuffer(ByRegisterNotify, nullptr, registration, &count, &handles), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(bs->LocateHandleBuffer(ByRegisterNotify, nullptr, registration, &count, &handles), EFI_SUCCESS);
  ASSERT_EQ(count, 1u);  // one per call
  EXPECT_EQ(handles[0], h);
  bs->FreePool(handles);
}

TEST_F(Protocols, InstallMultipleIsAllOrNothing) {
  EFI_HANDLE existing = install(kProtocolB, &interface_b);
  // The second pair repeats a protocol the handle already has: the first is taken back.
  EFI_HANDLE h = existing;
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kProtocolA, &interface_a, &kProtocolB, &interface_c, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(p.calls.entries.back().status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(p.protocols.find(existing, kProtocolA), nullptr);
  EXPECT_EQ(p.protocols.find(existing, kProtocolB), &interface_b);

  EFI_HANDLE fresh = nullptr;
  ASSERT_EQ(
      bs->InstallMultipleProtocolInterfaces(&fresh, &kProtocolA, &interface_a, &kProtocolB, &interface_c, nullptr),
      EFI_SUCCESS);
  EXPECT_EQ(p.protocols.find(fresh, kProtocolA), &interface_a);
  EXPECT_EQ(p.protocols.find(fresh, kProtocolB), &interface_c);
}

TEST_F(Protocols, InstallMultipleRefusesADevicePathAlreadyPresent) {
  std::vector<uint8_t> path = sim::PathBuilder().pci_root(0).pci(1, 0).end();
  // A copy has equal bytes at another address, so the refusal below can only come from comparing
  // the content of the paths, not their pointers.
  std::vector<uint8_t> same = path;
  EFI_HANDLE first = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&first, &EFI_DEVICE_PATH_PROTOCOL_GUID, path.data(), nullptr),
            EFI_SUCCESS);
  EFI_HANDLE second = nullptr;
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&second, &kProtocolA, &interface_a, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                  same.data(), nullptr),
            EFI_ALREADY_STARTED);
  // kProtocolA precedes the path in the list, so undoing it also has to undo the new handle: the
  // caller's variable is null and no handle keeps the protocol.
  EXPECT_EQ(second, nullptr);
  EXPECT_TRUE(p.protocols.handles_with(kProtocolA).empty());
}

// A TPL_CALLBACK notification of the first protocol sees the second one too.
TEST_F(Protocols, InstallMultipleNotifiesOnceAllAreInstalled) {
  struct Seen {
    sim::Platform* p;
    bool b_was_there = false;
    static void EFIAPI notify(EFI_EVENT, void* context) {
      auto* seen = static_cast<Seen*>(context);
      // Looks in the database at the moment of the notification. The flag stays false if the
      // second protocol is not there yet, and also if the notification never runs, so one check
      // covers both.
      seen->b_was_there = !seen->p->protocols.handles_with(kProtocolB).empty();
    }
  } seen{&p};
  EFI_EVENT e = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Seen::notify, &seen, &e), EFI_SUCCESS);
  void* registration = nullptr;
  ASSERT_EQ(bs->RegisterProtocolNotify(&kProtocolA, e, &registration), EFI_SUCCESS);
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kProtocolA, &interface_a, &kProtocolB, &interface_b, nullptr),
            EFI_SUCCESS);
  EXPECT_TRUE(seen.b_was_there);
}

// ---------------------------------------------------------------------------
// LocateDevicePath: the handle with the protocol whose path is the longest
// whole-node prefix of the given path; the path moves past the matched part.

struct LocateDevicePath : Protocols {
  // Members, not locals of SetUp, because their data() pointers are installed as interfaces and
  // have to stay valid while the test body runs. Each path closes with a 4-byte end node.
  std::vector<uint8_t> root = sim::PathBuilder().pci_root(0).end();
  std::vector<uint8_t> bridge = sim::PathBuilder().pci_root(0).pci(1, 0).end();
  std::vector<uint8_t> device = sim::PathBuilder().pci_root(0).pci(1, 0).pci(0, 0).end();
  std::vector<uint8_t> sibling = sim::PathBuilder().pci_root(0).pci(1, 1).end();
  EFI_HANDLE root_handle = nullptr, bridge_handle = nullptr, device_handle = nullptr, sibling_handle = nullptr;

  void SetUp() override {
    // The protocol is on the root, the bridge and the sibling; the device has only its path.
    root_handle = install(EFI_DEVICE_PATH_PROTOCOL_GUID, root.data());
    // The same interface pointer goes on three handles. That is enough here, since the tests
    // compare which handle was found and not its interface.
    install(kProtocolA, &interface_a, root_handle);
    bridge_handle = install(EFI_DEVICE_PATH_PROTOCOL_GUID, bridge.data());
    install(kProtocolA, &interface_a, bridge_handle);
    device_handle = install(EFI_DEVICE_PATH_PROTOCOL_GUID, device.data());
    sibling_handle = install(EFI_DEVICE_PATH_PROTOCOL_GUID, sibling.data());
    install(kProtocolA, &interface_a, sibling_handle);
  }
};

TEST_F(LocateDevicePath, LongestPrefixWithTheProtocol) {
  std::vector<uint8_t> source = sim::PathBuilder().pci_root(0).pci(1, 0).pci(0, 0).file(u"x").end();
  auto* path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(source.data());
  EFI_HANDLE found = nullptr;
  // The path pointer is passed by address and moved on success. Root matches with one node and
  // bridge with two; device would match with three but lacks kProtocolA, so bridge wins.
  ASSERT_EQ(bs->LocateDevicePath(&kProtocolA, &path, &found), EFI_SUCCESS);
  EXPECT_EQ(found, bridge_handle);
  // What is left is the part below the bridge.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(path) - source.data(), static_cast<ptrdiff_t>(bridge.size() - 4));
  // The bridge's own end node takes no part in the match, which explains the 4 subtracted above.
  // The pointer now stands on pci(0, 0), a hardware node.
  EXPECT_EQ(path->Type, HARDWARE_DEVICE_PATH);

  // With the device path protocol itself, the device's own handle is the longest.
  path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(source.data());
  // The pointer has to be put back to the start first, as the previous call moved it. Three nodes
  // match now, leaving the file node, which is of the media type.
  ASSERT_EQ(bs->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &path, &found), EFI_SUCCESS);
  EXPECT_EQ(found, device_handle);
  EXPECT_EQ(path->Type, MEDIA_DEVICE_PATH);
}

TEST_F(LocateDevicePath, ExactMatchLeavesTheEndNode) {
  std::vector<uint8_t> source = sibling;
  auto* path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(source.data());
  EFI_HANDLE found = nullptr;
  ASSERT_EQ(bs->LocateDevicePath(&kProtocolA, &path, &found), EFI_SUCCESS);
  EXPECT_EQ(found, sibling_handle);
  // All nodes are consumed, so the pointer rests on the end node and still forms a valid, empty
  // path.
  EXPECT_EQ(path->Type, END_DEVICE_PATH_TYPE);
}

TEST_F(LocateDevicePath, NoPrefixOrBadArguments) {
  // Differs in the very first node, pci_root(1) against pci_root(0), so not even the root handle
  // is a prefix.
  std::vector<uint8_t> other = sim::PathBuilder().pci_root(1).pci(1, 0).end();
  auto* path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(other.data());
  EFI_HANDLE found = nullptr;
  EXPECT_EQ(bs->LocateDevicePath(&kProtocolA, &path, &found), EFI_NOT_FOUND);
  // A failed search leaves the caller's pointer where it was.
  EXPECT_EQ(path, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(other.data()));

  std::vector<uint8_t> source = bridge;
  path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(source.data());
  EXPECT_EQ(bs->LocateDevicePath(&kProtocolA, &path, nullptr), EFI_INVALID_PARAMETER);  // matched, no Device
  EXPECT_EQ(bs->LocateDevicePath(&kProtocolA, nullptr, &found), EFI_INVALID_PARAMETER);
  // The length field, the last two bytes in little-endian order, says 2, which is less than the
  // 4-byte node header. A walk by such lengths could not reach the next node properly, so the path
  // is refused.
  std::vector<uint8_t> invalid = sim::PathBuilder().raw({1, 1, 2, 0}).end();
  path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(invalid.data());
  EXPECT_EQ(bs->LocateDevicePath(&kProtocolA, &path, &found), EFI_INVALID_PARAMETER);
}

}  // namespace
