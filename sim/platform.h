// The simulated platform: boot services, runtime services, HOBs, configuration
// tables and the processor hooks, with UEFI semantics, driven by data. One
// Platform is current at a time; the firmware tables it hands out reach it through
// sim::current().
//
//   sim::Platform p;
//   p.variables.set(u"SecureBoot", EFI_GLOBAL_VARIABLE, 6, {1});
//   p.hobs.add_guid(guid, data);
//   EFI_STATUS s = p.start_driver(ImageSecurityDriverEntry);
#pragma once

#include <csetjmp>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/uefi/base.h"
#include "common/uefi/system_table.h"
#include "sim/call_log.h"
#include "sim/config_tables.h"
#include "sim/events.h"
#include "sim/faults.h"
#include "sim/hardware.h"
#include "sim/hobs.h"
#include "sim/pool.h"
#include "sim/protocols.h"
#include "sim/typed_store.h"
#include "sim/variables.h"

namespace sim {

class Platform {
 public:
  Platform();
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  EFI_SYSTEM_TABLE* system_table() { return &system_table_; }
  EFI_BOOT_SERVICES* boot_services() { return &boot_services_; }
  EFI_RUNTIME_SERVICES* runtime_services() { return &runtime_services_; }

  // Publishes the HOB list (when it has HOBs), creates an image handle and calls
  // the entry point the way the DXE core would.
  EFI_STATUS start_driver(EFI_IMAGE_ENTRY_POINT entry, EFI_HANDLE* image_handle = nullptr);

  // Runs body; returns true when the platform halted inside it (the halt unwinds
  // to here), false when body returned normally.
  bool run_until_halt(const std::function<void()>& body);
  bool halted() const { return hardware.halted; }

  // Signals every event of a group (End of DXE, ReadyToBoot, ...).
  void signal_event_group(const EFI_GUID& group);

  // The fuzzing configuration, for fuzzers that never read what the platform
  // recorded: no call log, and no detail text formatted for one. What the
  // drivers see is the same; tests and dxe-host keep the default.
  void use_fuzzing_configuration() { calls.enabled = false; }

  Pool pool;
  CallLog calls;
  Events events;
  Protocols protocols;
  ConfigTables config_tables;
  Hobs hobs;
  Variables variables;
  Hardware hardware;
  Faults faults;

  // Memory that a caller outside the drivers handed to them and keeps alive for
  // the run (an image buffer given to FileAuthentication): the platform's own
  // services may read it, as a firmware's services read what its callers pass.
  std::vector<std::pair<const uint8_t*, size_t>> caller_buffers;

  // Runs once, then is cleared, when driver code first asks the boot services
  // to install a protocol (InstallProtocolInterface or
  // InstallMultipleProtocolInterfaces), before the installation: in the
  // drivers of this system, the point between the start-up steps and the
  // driver entry's protocol installation.
  std::function<void()> before_installation;

  // Where halt() unwinds to while run_until_halt is active.
  std::jmp_buf* halt_target = nullptr;

  // Simulated parts kept alive as long as the platform (firmware volumes,
  // devices, platform protocols), one object per type, made on first use.
  template <typename T>
  T& extension() {
    return extensions_.get<T>();
  }

 private:
  void fill_tables();
  EFI_SYSTEM_TABLE system_table_ = {};
  EFI_BOOT_SERVICES boot_services_ = {};
  EFI_RUNTIME_SERVICES runtime_services_ = {};
  TypedStore extensions_;
};

// The current platform; aborts when none exists.
Platform& current();
bool has_current();

// Well-known event groups.
extern const EFI_GUID kEndOfDxeEventGroup;
extern const EFI_GUID kReadyToBootEventGroup;

}  // namespace sim
