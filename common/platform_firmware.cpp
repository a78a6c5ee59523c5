// Firmware build of the processor and hardware access: the real instructions.
#include "common/platform.h"

namespace platform {

UINT32 io_read32(UINT16 port) {
  UINT32 value;
  // The port may be an immediate only up to 255; a larger one such as 0x1808 has to go through DX.
  __asm__ __volatile__("inl %w1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

bool interrupts_enabled() {
  UINT64 flags;
  __asm__ __volatile__("pushfq; popq %0" : "=r"(flags));
  // Bit 9 of RFLAGS is IF, the interrupt enable flag.
  return (flags & (1u << 9)) != 0;
}

bool save_and_disable_interrupts() {
  UINT64 flags;
  // The memory clobber keeps the compiler from moving memory accesses across the point where
  // interrupts go off.
  __asm__ __volatile__("pushfq; cli; popq %0" : "=r"(flags)::"memory");
  return (flags & (1u << 9)) != 0;
}

void disable_interrupts() { __asm__ __volatile__("cli" ::: "memory"); }
void enable_interrupts() { __asm__ __volatile__("sti" ::: "memory"); }
void cpu_pause() { __asm__ __volatile__("pause" ::: "memory"); }

// volatile makes each call perform its own read, so polling an address sees changes.
UINT8 phys_read8(UINT64 address) { return *reinterpret_cast<volatile const UINT8*>(address); }
UINT16 phys_read16(UINT64 address) { return *reinterpret_cast<volatile const UINT16*>(address); }
UINT32 phys_read32(UINT64 address) { return *reinterpret_cast<volatile const UINT32*>(address); }

void halt() {
  for (;;) cpu_pause();
}

}  // namespace platform
