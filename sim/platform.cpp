#include "sim/platform.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/platform.h"
#include "common/uefi/event_groups.h"
#include "sim/text.h"

namespace sim {

const EFI_GUID kEndOfDxeEventGroup = {0x02CE967A, 0xDD7E, 0x4FFC, {0x9E, 0xE7, 0x81, 0x0C, 0xF0, 0x47, 0x08, 0x80}};
const EFI_GUID kReadyToBootEventGroup = EFI_EVENT_GROUP_READY_TO_BOOT;

namespace {

// Not owned: set by the Platform constructor and cleared by its destructor.
Platform* g_current = nullptr;

// Whether a call's detail text is wanted: for the call log, or for an armed
// fault that may match on it (the fuzzing configuration wants neither).
bool details_wanted() {
  const Platform& p = current();
  return p.calls.enabled || p.faults.armed();
}

std::string g(const EFI_GUID* guid) {
  if (!details_wanted()) return {};
  return guid == nullptr ? "NULL" : guid_to_string(*guid);
}

// Returns the status so that a service can end with it. Arguments are evaluated first, so the work
// is already done when the record is added; anything logged during that work comes earlier in the
// list.
EFI_STATUS log(const char* service, std::string detail, EFI_STATUS status) {
  current().calls.add(service, std::move(detail), status);
  return status;
}

// For services that may run notifications: the call is recorded before them, and
// its status filled in once it is known.
template <typename Service>
EFI_STATUS log_around(const char* service, std::string detail, Service call) {
  CallLog& calls = current().calls;
  // An index stays usable while nested calls append records. If this call is entry 5 and its
  // notifications add 6 and 7, the status still goes to entry 5.
  const size_t index = calls.entries.size();
  // EFI_SUCCESS is a placeholder, and it remains if a notification halts the platform and call()
  // never returns.
  calls.add(service, std::move(detail), EFI_SUCCESS);
  const EFI_STATUS status = call();
  // The log may have been emptied by a notification, in which case there is no record left to fill
  // in.
  if (index < calls.entries.size()) calls.entries[index].status = status;
  return status;
}

// An armed fault answers instead of the service: true, with *status, when it fires.
bool injected(FaultPoint point, const std::string& detail, EFI_STATUS* status) {
  return current().faults.fire(point, detail, status);
}

// "block #12" for a live pool block, "" for anything else (or when no detail
// text is wanted).
std::string pool_block_name(const void* buffer) {
  if (!details_wanted()) return {};
  const Pool::Block* block = current().pool.find(buffer);
  return block == nullptr ? "" : "block #" + std::to_string(block->serial);
}

// Boot services.
EFI_TPL EFIAPI RaiseTPL(EFI_TPL tpl) { return current().events.raise_tpl(tpl); }
// Priority changes go straight to the event model, with neither a log record nor a fault point.
void EFIAPI RestoreTPL(EFI_TPL tpl) { current().events.restore_tpl(tpl); }

// Page allocation is not simulated: the call is recorded and refused, and the caller's address is
// left untouched.
EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, EFI_PHYSICAL_ADDRESS*) {
  return log("AllocatePages", "", EFI_UNSUPPORTED);
}
EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS, UINTN) { return log("FreePages", "", EFI_UNSUPPORTED); }

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  return log("AllocatePool", std::to_string(size), current().pool.allocate(type, size, buffer));
}
EFI_STATUS EFIAPI FreePool(void* buffer) {
  // A failed FreePool leaves the block allocated; the fault names it, so a leak
  // check can tell it from one of the driver's.
  if (EFI_STATUS s; injected(FaultPoint::kFreePool, pool_block_name(buffer), &s)) return log("FreePool", "", s);
  EFI_STATUS s = current().pool.free(buffer);
  if (EFI_ERROR(s)) {
    // Freeing something that is not a live pool block is a driver bug: say so loudly.
    std::fprintf(stderr, "sim: FreePool of %p, which is not a live pool block\n", buffer);
  }
  return log("FreePool", "", s);
}

EFI_STATUS EFIAPI CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, void* context, EFI_EVENT* event) {
  if (EFI_STATUS s; injected(FaultPoint::kCreateEvent, "", &s)) return log("CreateEvent", "", s);
  return log("CreateEvent", "", current().events.create(type, tpl, notify, context, nullptr, event));
}
EFI_STATUS EFIAPI CreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, const void* context,
                                const EFI_GUID* group, EFI_EVENT* event) {
  if (EFI_STATUS s; injected(FaultPoint::kCreateEvent, g(group), &s)) return log("CreateEventEx", g(group), s);
  return log("CreateEventEx", g(group),
             current().events.create(type, tpl, notify, const_cast<void*>(context), group, event));
}
EFI_STATUS EFIAPI SignalEvent(EFI_EVENT event) {
  if (EFI_STATUS s; injected(FaultPoint::kSignalEvent, "", &s)) return log("SignalEvent", "", s);
  return log_around("SignalEvent", "", [&] { return current().events.signal(event); });
}
EFI_STATUS EFIAPI CloseEvent(EFI_EVENT event) {
  if (EFI_STATUS s; injected(FaultPoint::kCloseEvent, "", &s)) return log("CloseEvent", "", s);
  return log("CloseEvent", "", current().events.close(event));
}
EFI_STATUS EFIAPI CheckEvent(EFI_EVENT event) { return log("CheckEvent", "", current().events.check(event)); }

// The hook of Platform::before_installation.
void run_installation_hook() {
  if (!current().before_installation) return;
  // Taken out and cleared before it runs, so it fires once and may install protocols itself
  // without being entered again. The explicit null is needed because a moved-from std::function
  // has no specified content.
  const std::function<void()> hook = std::move(current().before_installation);
  current().before_installation = nullptr;
  hook();
}

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* guid, EFI_INTERFACE_TYPE type,
                                           void* interface) {
  run_installation_hook();
  if (guid == nullptr || type != EFI_NATIVE_INTERFACE)
    return log("InstallProtocolInterface", g(guid), EFI_INVALID_PARAMETER);
  if (EFI_STATUS s; injected(FaultPoint::kInstallProtocolInterface, g(guid), &s))
    return log("InstallProtocolInterface", g(guid), s);
  return log_around("InstallProtocolInterface", g(guid),
                    [&] { return current().protocols.install(handle, *guid, interface); });
}
EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* guid, void* old_interface,
                                             void* new_interface) {
  if (guid == nullptr) return log("ReinstallProtocolInterface", g(guid), EFI_INVALID_PARAMETER);
  return log_around("ReinstallProtocolInterface", g(guid),
                    [&] { return current().protocols.reinstall(handle, *guid, old_interface, new_interface); });
}
EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* guid, void* interface) {
  if (guid == nullptr) return log("UninstallProtocolInterface", g(guid), EFI_INVALID_PARAMETER);
  return log("UninstallProtocolInterface", g(guid), current().protocols.uninstall(handle, *guid, interface));
}
EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE handle, const EFI_GUID* guid, void** interface) {
  if (guid == nullptr) return log("HandleProtocol", g(guid), EFI_INVALID_PARAMETER);
  if (EFI_STATUS s; injected(FaultPoint::kHandleProtocol, g(guid), &s)) return log("HandleProtocol", g(guid), s);
  return log("HandleProtocol", g(guid), current().protocols.handle_protocol(handle, *guid, interface));
}
EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID* guid, EFI_EVENT event, void** registration) {
  if (guid == nullptr) return log("RegisterProtocolNotify", g(guid), EFI_INVALID_PARAMETER);
  if (EFI_STATUS s; injected(FaultPoint::kRegisterProtocolNotify, g(guid), &s))
    return log("RegisterProtocolNotify", g(guid), s);
  return log("RegisterProtocolNotify", g(guid), current().protocols.register_notify(*guid, event, registration));
}
EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, void* key, UINTN* size,
                               EFI_HANDLE* buffer) {
  if (EFI_STATUS s; injected(FaultPoint::kLocateHandle, g(guid), &s)) return log("LocateHandle", g(guid), s);
  return log("LocateHandle", g(guid), current().protocols.locate_handle(type, guid, key, size, buffer));
}
EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID* guid, EFI_DEVICE_PATH_PROTOCOL** path, EFI_HANDLE* device) {
  if (guid == nullptr) return log("LocateDevicePath", g(guid), EFI_INVALID_PARAMETER);
  if (EFI_STATUS s; injected(FaultPoint::kLocateDevicePath, g(guid), &s)) return log("LocateDevicePath", g(guid), s);
  return log("LocateDevicePath", g(guid), current().protocols.locate_device_path(*guid, path, device));
}
EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID* guid, void* table) {
  if (guid == nullptr) return log("InstallConfigurationTable", g(guid), EFI_INVALID_PARAMETER);
  if (EFI_STATUS s; injected(FaultPoint::kInstallConfigurationTable, g(guid), &s))
    return log("InstallConfigurationTable", g(guid), s);
  return log_around("InstallConfigurationTable", g(guid),
                    [&] { return current().config_tables.install(*guid, table); });
}
EFI_STATUS EFIAPI Stall(UINTN microseconds) {
  current().hardware.stalled_microseconds += microseconds;
  return log("Stall", std::to_string(microseconds), EFI_SUCCESS);
}
EFI_STATUS EFIAPI ConnectController(EFI_HANDLE controller, EFI_HANDLE*, EFI_DEVICE_PATH_PROTOCOL*, BOOLEAN recursive) {
  char detail[64];
  std::snprintf(detail, sizeof detail, "%p recursive=%d", controller, recursive);
  return log("ConnectController", detail,
             current().protocols.is_handle(controller) ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
}
EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE controller, EFI_HANDLE, EFI_HANDLE) {
  char detail[32];
  std::snprintf(detail, sizeof detail, "%p", controller);
  return log("DisconnectController", detail,
             current().protocols.is_handle(controller) ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
}
EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE handle, const EFI_GUID* guid, void** interface, EFI_HANDLE, EFI_HANDLE,
                               UINT32 attributes) {
  if (guid == nullptr) return log("OpenProtocol", g(guid), EFI_INVALID_PARAMETER);
  if (EFI_STATUS s; injected(FaultPoint::kOpenProtocol, g(guid), &s)) return log("OpenProtocol", g(guid), s);
  void* scratch = nullptr;
  if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL && interface == nullptr)
    return log("OpenProtocol", g(guid), EFI_INVALID_PARAMETER);
  EFI_STATUS s = current().protocols.handle_protocol(handle, *guid, interface ? interface : &scratch);
  if (attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL && interface) *interface = nullptr;
  return log("OpenProtocol", g(guid), s);
}
EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE handle, const EFI_GUID* guid, EFI_HANDLE, EFI_HANDLE) {
  if (guid == nullptr) return log("CloseProtocol", g(guid), EFI_INVALID_PARAMETER);
  return log("CloseProtocol", g(guid),
             current().protocols.entry(handle, *guid) != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND);
}
EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, void* key, UINTN* count,
                                     EFI_HANDLE** buffer) {
  if (EFI_STATUS s; injected(FaultPoint::kLocateHandleBuffer, g(guid), &s))
    return log("LocateHandleBuffer", g(guid), s);
  return log("LocateHandleBuffer", g(guid), current().protocols.locate_handle_buffer(type, guid, key, count, buffer));
}
EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* guid, void* registration, void** interface) {
  if (guid == nullptr) return log("LocateProtocol", g(guid), EFI_INVALID_PARAMETER);
  if (EFI_STATUS s; injected(FaultPoint::kLocateProtocol, g(guid), &s)) return log("LocateProtocol", g(guid), s);
  return log("LocateProtocol", g(guid), current().protocols.locate_protocol(*guid, registration, interface));
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE* handle, ...) {
  run_installation_hook();
  if (handle == nullptr) return log("InstallMultipleProtocolInterfaces", "", EFI_INVALID_PARAMETER);
  std::vector<std::pair<const EFI_GUID*, void*>> pairs;
  // EFIAPI functions use the Microsoft x64 convention, whose variable arguments are laid out
  // differently from the System V ones, so the ordinary va_list would read the wrong places.
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, handle);
  for (;;) {
    const EFI_GUID* guid = __builtin_va_arg(args, const EFI_GUID*);
    // The list ends with a null GUID that has no interface after it, so the loop must stop before
    // reading a second value.
    if (guid == nullptr) break;
    void* interface = __builtin_va_arg(args, void*);
    pairs.emplace_back(guid, interface);
  }
  __builtin_ms_va_end(args);
  std::string detail;
  // All pairs are gathered before anything is installed, so the record and the fault check can
  // name every GUID, separated by spaces.
  for (auto& [guid, interface] : pairs) detail += (detail.empty() ? "" : " ") + guid_to_string(*guid);
  // One check covers the whole list, at the fault point that InstallProtocolInterface uses too.
  // When it fires, none of the pairs is installed.
  if (EFI_STATUS s; injected(FaultPoint::kInstallProtocolInterface, detail, &s))
    return log("InstallMultipleProtocolInterfaces", detail, s);
  return log_around("InstallMultipleProtocolInterfaces", detail,
                    [&] { return current().protocols.install_multiple(handle, pairs); });
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE handle, ...) {
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, handle);
  EFI_STATUS result = EFI_SUCCESS;
  for (;;) {
    const EFI_GUID* guid = __builtin_va_arg(args, const EFI_GUID*);
    if (guid == nullptr) break;
    void* interface = __builtin_va_arg(args, void*);
    EFI_STATUS s = current().protocols.uninstall(handle, *guid, interface);
    if (EFI_ERROR(s)) result = s;
  }
  __builtin_ms_va_end(args);
  return log("UninstallMultipleProtocolInterfaces", "", result);
}

// memmove rather than memcpy, since CopyMem has to handle overlapping buffers.
void EFIAPI CopyMem(void* destination, const void* source, UINTN length) { std::memmove(destination, source, length); }
// The size comes before the value here, the reverse of memset.
void EFIAPI SetMem(void* buffer, UINTN size, UINT8 value) { std::memset(buffer, value, size); }

// Stands in for services with many different signatures. It reads no arguments, and under this
// calling convention the caller cleans up the stack, so the mismatch does no harm. Runtime slots
// use it as well, so its record can come from either table.
EFI_STATUS EFIAPI Unsupported() { return log("unsupported boot service", "", EFI_UNSUPPORTED); }

// Runtime services.
EFI_STATUS EFIAPI GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size, void* data) {
  const std::string detail = details_wanted() ? to_utf8(name) + " " + g(guid) : std::string();
  if (EFI_STATUS s; injected(FaultPoint::kGetVariable, detail, &s)) return log("GetVariable", detail, s);
  return log("GetVariable", detail, current().variables.get(name, guid, attributes, size, data));
}
EFI_STATUS EFIAPI GetNextVariableName(UINTN* size, CHAR16* name, EFI_GUID* guid) {
  return log("GetNextVariableName", "", current().variables.get_next_name(size, name, guid));
}
EFI_STATUS EFIAPI SetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN size,
                              const void* data) {
  const std::string detail = details_wanted() ? to_utf8(name) + " " + g(guid) : std::string();
  if (EFI_STATUS s; injected(FaultPoint::kSetVariable, detail, &s)) return log("SetVariable", detail, s);
  return log("SetVariable", detail, current().variables.set(name, guid, attributes, size, data));
}

// Processor hooks for the native build.
UINT32 hook_io_read32(UINT16 port) { return current().hardware.read_port32(port); }
// This is the flag that trapped cli and sti change for loaded images, so native and loaded code
// share one interrupt state.
bool hook_interrupts_enabled() { return current().hardware.interrupts; }
void hook_set_interrupts(bool enabled) {
  current().hardware.interrupts = enabled;
  // Counts every call, including one that sets the flag to the value it already has.
  ++current().hardware.interrupt_changes;
}
// Only counts; a native wait loop gets no delay from it.
void hook_cpu_pause() { ++current().hardware.pauses; }
// The second argument is the width in bytes, and the cast narrows the result to match. The two
// hooks below do the same with 2 and 4.
UINT8 hook_phys_read8(UINT64 a) { return static_cast<UINT8>(current().hardware.read_physical(a, 1)); }
UINT16 hook_phys_read16(UINT64 a) { return static_cast<UINT16>(current().hardware.read_physical(a, 2)); }
UINT32 hook_phys_read32(UINT64 a) { return static_cast<UINT32>(current().hardware.read_physical(a, 4)); }
void hook_halt() {
  Platform& p = current();
  p.hardware.halted = true;
  // Unwinds to the innermost run_until_halt. The frames in between are dropped without running
  // their destructors.
  if (p.halt_target != nullptr) std::longjmp(*p.halt_target, 1);
  std::fprintf(stderr, "sim: platform halted outside run_until_halt\n");
  // A halt must not return to the driver, so without a target the process ends.
  std::abort();
}

constexpr platform::NativeHooks kHooks = {hook_io_read32,  hook_interrupts_enabled, hook_set_interrupts, hook_cpu_pause,
                                          hook_phys_read8, hook_phys_read16,        hook_phys_read32,    hook_halt};

// For table slots that are declared as void* rather than with a function type.
template <typename T>
void* opaque(T fn) {
  return reinterpret_cast<void*>(fn);
}

}  // namespace

// Never returns without a platform, so callers need no check. A service called after its Platform
// is gone ends the process here.
Platform& current() {
  if (g_current == nullptr) {
    std::fprintf(stderr, "sim: no current platform\n");
    std::abort();
  }
  return *g_current;
}

// Lets code ask without the abort in current().
bool has_current() { return g_current != nullptr; }

// The members receive references to each other and to system_table_ before fill_tables has run. It
// resets the configuration table fields, so nothing may be installed there earlier.
Platform::Platform()
    : protocols(events, pool), config_tables(system_table_, events), hobs(config_tables), faults(pool) {
  if (g_current != nullptr) {
    std::fprintf(stderr, "sim: only one platform at a time\n");
    std::abort();
  }
  g_current = this;
  fill_tables();
  // The table is a constant with static storage, so the pointer stays valid for as long as the
  // hooks are set.
  platform::set_native_hooks(&kHooks);
  // Start from zero: a test or driver that ran before leaves no cached tables.
  platform::firmware = {};
}

// The members are destroyed after this body, when current() would already abort, so their
// destructors must not call any service.
Platform::~Platform() {
  platform::set_native_hooks(nullptr);
  platform::firmware = {};
  g_current = nullptr;
}

void Platform::fill_tables() {
  EFI_BOOT_SERVICES& b = boot_services_;
  // The last two header fields, checksum and reserved, stay zero: no checksum is kept for these
  // tables.
  b.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, 0x20046, sizeof(EFI_BOOT_SERVICES), 0, 0};
  b.RaiseTPL = RaiseTPL;
  b.RestoreTPL = RestoreTPL;
  b.AllocatePages = AllocatePages;
  b.FreePages = FreePages;
  // Services that are not simulated get a real function instead of null, so a driver calling one
  // sees EFI_UNSUPPORTED and leaves a log record rather than jumping to address zero.
  b.GetMemoryMap = opaque(Unsupported);
  b.AllocatePool = AllocatePool;
  b.FreePool = FreePool;
  b.CreateEvent = CreateEvent;
  b.SetTimer = opaque(Unsupported);
  b.WaitForEvent = opaque(Unsupported);
  b.SignalEvent = SignalEvent;
  b.CloseEvent = CloseEvent;
  b.CheckEvent = CheckEvent;
  b.InstallProtocolInterface = InstallProtocolInterface;
  b.ReinstallProtocolInterface = ReinstallProtocolInterface;
  b.UninstallProtocolInterface = UninstallProtocolInterface;
  b.HandleProtocol = HandleProtocol;
  b.Reserved = nullptr;
  b.RegisterProtocolNotify = RegisterProtocolNotify;
  b.LocateHandle = LocateHandle;
  b.LocateDevicePath = LocateDevicePath;
  b.InstallConfigurationTable = InstallConfigurationTable;
  b.LoadImage = opaque(Unsupported);
  b.StartImage = opaque(Unsupported);
  b.Exit = opaque(Unsupported);
  b.UnloadImage = opaque(Unsupported);
  b.ExitBootServices = opaque(Unsupported);
  b.GetNextMonotonicCount = opaque(Unsupported);
  b.Stall = Stall;
  b.SetWatchdogTimer = opaque(Unsupported);
  b.ConnectController = ConnectController;
  b.DisconnectController = DisconnectController;
  b.OpenProtocol = OpenProtocol;
  b.CloseProtocol = CloseProtocol;
  b.OpenProtocolInformation = opaque(Unsupported);
  b.ProtocolsPerHandle = opaque(Unsupported);
  b.LocateHandleBuffer = LocateHandleBuffer;
  b.LocateProtocol = LocateProtocol;
  b.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  b.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
  b.CalculateCrc32 = opaque(Unsupported);
  b.CopyMem = CopyMem;
  b.SetMem = SetMem;
  b.CreateEventEx = CreateEventEx;

  EFI_RUNTIME_SERVICES& r = runtime_services_;
  r.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, 0x20046, sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  r.GetTime = opaque(Unsupported);
  r.SetTime = opaque(Unsupported);
  r.GetWakeupTime = opaque(Unsupported);
  r.SetWakeupTime = opaque(Unsupported);
  r.SetVirtualAddressMap = opaque(Unsupported);
  r.ConvertPointer = opaque(Unsupported);
  r.GetVariable = GetVariable;
  r.GetNextVariableName = GetNextVariableName;
  r.SetVariable = SetVariable;
  r.GetNextHighMonotonicCount = opaque(Unsupported);
  r.ResetSystem = opaque(Unsupported);
  r.UpdateCapsule = opaque(Unsupported);
  r.QueryCapsuleCapabilities = opaque(Unsupported);
  r.QueryVariableInfo = opaque(Unsupported);

  EFI_SYSTEM_TABLE& s = system_table_;
  s.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, 0x20046, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  // Static so that it outlives the call, and not const because the table field points to mutable
  // characters.
  static CHAR16 vendor[] = u"dxe-sim";
  s.FirmwareVendor = vendor;
  s.FirmwareRevision = 1;
  // The table points into this object, so the Platform must neither move nor go away while a
  // driver holds the pointer.
  s.RuntimeServices = &runtime_services_;
  s.BootServices = &boot_services_;
  s.NumberOfTableEntries = 0;
  s.ConfigurationTable = nullptr;
}

EFI_STATUS Platform::start_driver(EFI_IMAGE_ENTRY_POINT entry, EFI_HANDLE* image_handle) {
  // Publishes when there are HOBs to show, or when no HOB list table exists yet, so a driver finds
  // the table even if the list is empty. An empty list that is already published is left alone.
  if (!hobs.empty() || config_tables.find(EFI_HOB_LIST_GUID) == nullptr) hobs.publish();
  EFI_HANDLE image = protocols.new_handle();
  // Stored before the entry point runs, so the caller has the handle even if the driver halts and
  // never returns.
  if (image_handle != nullptr) *image_handle = image;
  return entry(image, &system_table_);
}

// Returns true when body halted and false when it returned. Calls may nest: the previous target is
// kept and put back on both paths, so a halt ends only the innermost body.
bool Platform::run_until_halt(const std::function<void()>& body) {
  std::jmp_buf target;
  std::jmp_buf* saved = halt_target;
  halt_target = &target;
  // The target lives in this stack frame, so it is usable only while body runs. saved does not
  // change after setjmp, which keeps its value defined after the jump.
  if (setjmp(target) != 0) {
    halt_target = saved;
    return true;
  }
  body();
  halt_target = saved;
  return false;
}

// Goes straight to the event model, so the signal itself passes through neither SignalEvent nor
// its log record.
void Platform::signal_event_group(const EFI_GUID& group) { events.signal_group(group); }

}  // namespace sim
