// DXE dependency expressions (PI specification, volume 2, "Dependency
// Expression Grammar"): the opcodes, the architectural protocols that the
// platform itself provides, and an evaluator over a question "is this protocol
// installed?". The evaluator stays inside the expression on any bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/uefi/base.h"

namespace sim {

constexpr uint8_t EFI_DEP_BEFORE = 0x00;
constexpr uint8_t EFI_DEP_AFTER = 0x01;
constexpr uint8_t EFI_DEP_PUSH = 0x02;
constexpr uint8_t EFI_DEP_AND = 0x03;
constexpr uint8_t EFI_DEP_OR = 0x04;
constexpr uint8_t EFI_DEP_NOT = 0x05;
constexpr uint8_t EFI_DEP_TRUE = 0x06;
constexpr uint8_t EFI_DEP_FALSE = 0x07;
constexpr uint8_t EFI_DEP_END = 0x08;
constexpr uint8_t EFI_DEP_SOR = 0x09;

// Architectural protocols (PI specification, volume 2) named by the drivers'
// expressions and installed by the platform.
constexpr EFI_GUID EFI_VARIABLE_ARCH_PROTOCOL_GUID = {
    0x1E5668E2, 0x8481, 0x11D4, {0xBC, 0xF1, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
constexpr EFI_GUID EFI_VARIABLE_WRITE_ARCH_PROTOCOL_GUID = {
    0x6441F818, 0x6362, 0x4E44, {0xB5, 0x70, 0x7D, 0xBA, 0x31, 0xDD, 0x24, 0x53}};

struct DependencyResult {
  bool valid = false;      // false: *error says why, and the driver is never started
  bool satisfied = false;  // the expression's value
  std::string error;
  // When not satisfied: the protocols it pushes that are not installed, in
  // expression order, each once (what the expression still waits for).
  std::vector<EFI_GUID> waiting_for;
};

// Evaluates an expression: PUSH GUID, AND, OR, NOT, TRUE, FALSE, END; a SOR
// first is accepted (no scheduled-on-request state is kept, so it counts as
// nothing); BEFORE and AFTER are refused, as is anything past the buffer, a
// stack underflow, a missing END or a stack of other than one value at END.
DependencyResult evaluate_dependency(const std::vector<uint8_t>& expression,
                                     const std::function<bool(const EFI_GUID&)>& installed);

// Readable form: "PUSH 1E5668E2-... AND END".
std::string dependency_text(const std::vector<uint8_t>& expression);

// Builders for the writer and for tests.
void depex_push(std::vector<uint8_t>& out, const EFI_GUID& guid);
inline void depex_op(std::vector<uint8_t>& out, uint8_t opcode) { out.push_back(opcode); }

}  // namespace sim
