#include "sim/pe/instructions.h"

#include "sim/pe/image.h"

namespace sim::pe {
namespace {

// x86 allows no instruction longer than 15 bytes.
constexpr unsigned kMaxInstruction = 15;

bool is_legacy_prefix(uint8_t b) {
  switch (b) {
    case 0x66:
    case 0x67:
    case 0xF2:
    case 0xF3:
    case 0x2E:
    case 0x36:
    case 0x3E:
    case 0x26:
    case 0x64:
    case 0x65: return true;
    default: return false;
  }
}

const uint8_t* at(uint64_t address) { return reinterpret_cast<const uint8_t*>(address); }

bool is_pop_register(const LoadedImage& image, uint64_t address) {
  if (!image.in_code(address)) return false;
  uint8_t b = *at(address);
  if (b == 0x41) {  // REX.B: r8-r15
    if (!image.in_code(address + 1)) return false;
    b = *at(address + 1);
  }
  return b >= 0x58 && b <= 0x5F;
}

}  // namespace

TrappedInstruction decode_trapped(const uint8_t* code, size_t available) {
  TrappedInstruction d;
  if (available > kMaxInstruction) available = kMaxInstruction;
  bool operand16 = false;
  size_t i = 0;
  while (i < available && is_legacy_prefix(code[i])) operand16 |= code[i++] == 0x66;
  if (i < available && (code[i] & 0xF0) == 0x40) ++i;  // REX changes none of these
  if (i >= available) return d;
  const uint8_t opcode = code[i++];
  switch (opcode) {
    case 0xEC:  // in al, dx
    case 0xED:  // in eax, dx / in ax, dx
      d.kind = TrappedInstruction::Kind::kPortIn;
      d.width = opcode == 0xEC ? 1 : operand16 ? 2 : 4;
      break;
    case 0xE4:  // in al, imm8
    case 0xE5:  // in eax, imm8 / in ax, imm8
      if (i >= available) return d;
      d.kind = TrappedInstruction::Kind::kPortIn;
      d.width = opcode == 0xE4 ? 1 : operand16 ? 2 : 4;
      d.port_in_dx = false;
      d.port = code[i++];
      break;
    case 0xFA: d.kind = TrappedInstruction::Kind::kCli; break;
    case 0xFB: d.kind = TrappedInstruction::Kind::kSti; break;
    case 0xF4: d.kind = TrappedInstruction::Kind::kHlt; break;
    default: return d;
  }
  d.length = static_cast<unsigned>(i);
  return d;
}

bool cli_after_flags_save(const LoadedImage& image, uint64_t rip) {
  // cli is one byte long, so the pushfq (9C) sits at rip - 1 and the pop at rip + 1.
  return image.in_code(rip - 1) && *at(rip - 1) == 0x9C && is_pop_register(image, rip + 1);
}

// Follows the code from rip, remembering each address, until one repeats. For EB FE the jump goes
// to rip + 2 - 2 = rip, which the second step finds visited. Other instructions give false, as
// does a path with no repeat within 16 steps.
bool is_halt_loop(const LoadedImage& image, uint64_t rip) {
  constexpr int kMaxSteps = 16;
  uint64_t visited[kMaxSteps];
  uint64_t pc = rip;
  for (int step = 0; step < kMaxSteps; ++step) {
    for (int v = 0; v < step; ++v)
      if (visited[v] == pc) return true;  // back where we were: a closed loop
    visited[step] = pc;
    if (!image.in_code(pc)) return false;
    const uint8_t b = *at(pc);
    if (b == 0x90) {  // nop
      pc += 1;
    } else if (b == 0xF3 && image.in_code(pc, 2) && at(pc)[1] == 0x90) {  // pause
      pc += 2;
    } else if (b == 0xEB && image.in_code(pc, 2)) {  // jmp rel8
      pc = pc + 2 + static_cast<int8_t>(at(pc)[1]);
    } else if (b == 0xE9 && image.in_code(pc, 5)) {  // jmp rel32
      int32_t rel = 0;
      // The bytes are shifted unsigned, so the top one can reach the sign bit without signed
      // overflow.
      for (int k = 0; k < 4; ++k) rel |= static_cast<int32_t>(static_cast<uint32_t>(at(pc)[1 + k]) << (8 * k));
      pc = pc + 5 + rel;
    } else {
      return false;
    }
  }
  return false;
}

}  // namespace sim::pe
