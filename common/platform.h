// The platform layer: the one door to firmware services, port I/O, the interrupt
// flag, the spin-wait hint, physical memory reads and the halt.
//
// Firmware build: the cached firmware tables and the real instructions.
// Native build: the same calls reach hooks that the simulated platform installs.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/system_table.h"

namespace platform {

// Firmware tables cached by the start-up sequence (all zero at load).
struct Firmware {
  EFI_HANDLE image_handle;
  EFI_SYSTEM_TABLE* system_table;
  EFI_BOOT_SERVICES* boot_services;
  EFI_RUNTIME_SERVICES* runtime_services;
  const void* hob_list;
};
extern constinit Firmware firmware;

inline EFI_SYSTEM_TABLE* st() { return firmware.system_table; }
inline EFI_BOOT_SERVICES* bs() { return firmware.boot_services; }
inline EFI_RUNTIME_SERVICES* rt() { return firmware.runtime_services; }

// Boot-services pool helpers; every allocation of the drivers goes through these.
void* allocate_pool(UINTN size, EFI_MEMORY_TYPE type = EfiBootServicesData);
void* allocate_zero_pool(UINTN size, EFI_MEMORY_TYPE type = EfiBootServicesData);
void free_pool(void* buffer);

// Processor and hardware access.
UINT32 io_read32(UINT16 port);
bool interrupts_enabled();
// Reads the interrupt flag and disables interrupts, in one step: returns whether
// they were enabled. The firmware form is pushfq; cli; pop, so a host that runs
// the image in user mode sees the saved flags on the stack when cli traps and can
// give them its virtual interrupt flag (a plain pushfq in user mode always shows
// interrupts enabled).
bool save_and_disable_interrupts();
void disable_interrupts();
void enable_interrupts();
void cpu_pause();
UINT8 phys_read8(UINT64 address);
UINT16 phys_read16(UINT64 address);
UINT32 phys_read32(UINT64 address);
// Spins on the PAUSE hint forever: the platform does not proceed.
[[noreturn]] void halt();

#if !defined(FIRMWARE_BUILD)
// Native build only: what stands in for the processor and the physical windows.
struct NativeHooks {
  UINT32 (*io_read32)(UINT16 port);
  bool (*interrupts_enabled)();
  void (*set_interrupts)(bool enabled);
  void (*cpu_pause)();
  UINT8 (*phys_read8)(UINT64 address);
  UINT16 (*phys_read16)(UINT64 address);
  UINT32 (*phys_read32)(UINT64 address);
  // Must not return (the simulated platform unwinds to its runner).
  void (*halt)();
};
// Installs the hooks; nullptr restores the defaults (which abort on use).
void set_native_hooks(const NativeHooks* hooks);
#endif

}  // namespace platform
