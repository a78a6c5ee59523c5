// The few instructions a loaded image executes that a user process cannot: the
// decoder for what traps (port input, cli, sti, hlt), and the two shapes of code
// the runner recognises (the flags save before a cli, the halt loop).
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::pe {

class LoadedImage;

struct TrappedInstruction {
  enum class Kind { kUnknown, kPortIn, kCli, kSti, kHlt };
  Kind kind = Kind::kUnknown;
  unsigned length = 0;     // bytes, prefixes included
  unsigned width = 0;      // kPortIn: 1, 2 or 4 bytes
  bool port_in_dx = true;  // kPortIn: port from DX, else `port`
  uint16_t port = 0;
};

// Decodes the instruction at code; `available` bytes may be read.
TrappedInstruction decode_trapped(const uint8_t* code, size_t available);

// True for a cli preceded by pushfq and followed by a pop into a register: the
// save-and-disable idiom, whose flags image is on top of the stack when cli traps.
bool cli_after_flags_save(const LoadedImage& image, uint64_t rip);

// True when the code at rip is a closed loop of PAUSE, NOP and unconditional
// short or near jumps only: code that can never leave, which is how an image
// halts the platform. A loop with any exit (the settle delay's poll) never
// matches.
bool is_halt_loop(const LoadedImage& image, uint64_t rip);

}  // namespace sim::pe
