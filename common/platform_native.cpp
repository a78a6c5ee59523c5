// Native build of the processor and hardware access: hooks installed by the
// simulated platform. Without hooks every access aborts, so a test that forgot to
// set up the platform fails loudly instead of reading garbage.
#include <stdlib.h>

#include "common/platform.h"

namespace platform {
namespace {

[[noreturn]] void no_platform() { abort(); }
UINT32 default_io_read32(UINT16) { no_platform(); }
bool default_interrupts_enabled() { no_platform(); }
void default_set_interrupts(bool) { no_platform(); }
void default_cpu_pause() {}
UINT8 default_phys_read8(UINT64) { no_platform(); }
UINT16 default_phys_read16(UINT64) { no_platform(); }
UINT32 default_phys_read32(UINT64) { no_platform(); }
[[noreturn]] void default_halt() { no_platform(); }

constexpr NativeHooks kDefaultHooks = {
    default_io_read32,  default_interrupts_enabled, default_set_interrupts, default_cpu_pause,
    default_phys_read8, default_phys_read16,        default_phys_read32,    default_halt};
constinit const NativeHooks* hooks = &kDefaultHooks;

}  // namespace

void set_native_hooks(const NativeHooks* new_hooks) { hooks = new_hooks != nullptr ? new_hooks : &kDefaultHooks; }

UINT32 io_read32(UINT16 port) { return hooks->io_read32(port); }
bool interrupts_enabled() { return hooks->interrupts_enabled(); }
bool save_and_disable_interrupts() {
  const bool enabled = hooks->interrupts_enabled();
  hooks->set_interrupts(false);
  return enabled;
}
void disable_interrupts() { hooks->set_interrupts(false); }
void enable_interrupts() { hooks->set_interrupts(true); }
void cpu_pause() { hooks->cpu_pause(); }
UINT8 phys_read8(UINT64 address) { return hooks->phys_read8(address); }
UINT16 phys_read16(UINT64 address) { return hooks->phys_read16(address); }
UINT32 phys_read32(UINT64 address) { return hooks->phys_read32(address); }
void halt() {
  hooks->halt();
  __builtin_unreachable();
}

}  // namespace platform
