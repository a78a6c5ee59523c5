#include "sim/dxe/dependency_expression.h"

#include <cstring>

#include "sim/bytes.h"
#include "sim/text.h"

namespace sim {
namespace {

// The stack holds each value and the absent protocols it depends on.
struct Value {
  bool value;
  std::vector<EFI_GUID> absent;
};

// Keeps first-seen order. The search is quadratic, which is fine for short lists.
void add_unique(std::vector<EFI_GUID>& list, const std::vector<EFI_GUID>& more) {
  for (const EFI_GUID& g : more) {
    bool known = false;
    for (const EFI_GUID& h : list) known = known || guid_equal(g, h);
    if (!known) list.push_back(g);
  }
}

// valid and satisfied keep their false defaults, so a malformed expression can't pass as
// satisfied.
DependencyResult invalid(const std::string& why) {
  DependencyResult r;
  r.error = why;
  return r;
}

}  // namespace

void depex_push(std::vector<uint8_t>& out, const EFI_GUID& guid) {
  out.push_back(EFI_DEP_PUSH);
  append_guid(out, guid);
}

DependencyResult evaluate_dependency(const std::vector<uint8_t>& e,
                                     const std::function<bool(const EFI_GUID&)>& installed) {
  if (e.empty()) return invalid("empty dependency expression");
  std::vector<Value> stack;
  for (size_t at = 0; at < e.size();) {
    const uint8_t op = e[at];
    const std::string where = " at offset " + std::to_string(at);
    switch (op) {
      case EFI_DEP_SOR:
        if (at != 0) return invalid("SOR" + where + " is not the first opcode");
        ++at;
        break;
      case EFI_DEP_BEFORE:
      case EFI_DEP_AFTER:
        return invalid(std::string(op == EFI_DEP_BEFORE ? "BEFORE" : "AFTER") + where + " is not supported");
      case EFI_DEP_PUSH: {
        if (e.size() - at < 17) return invalid("PUSH" + where + " runs past the expression");
        const EFI_GUID g = guid_at(e, at + 1);
        const bool present = installed(g);
        stack.push_back({present, present ? std::vector<EFI_GUID>{} : std::vector<EFI_GUID>{g}});
        at += 17;
        break;
      }
      case EFI_DEP_AND:
      case EFI_DEP_OR: {
        if (stack.size() < 2)
          return invalid(std::string(op == EFI_DEP_AND ? "AND" : "OR") + where + " needs two values");
        Value b = stack.back();
        stack.pop_back();
        Value a = stack.back();
        stack.pop_back();
        Value r{op == EFI_DEP_AND ? (a.value && b.value) : (a.value || b.value), {}};
        add_unique(r.absent, a.absent);
        add_unique(r.absent, b.absent);
        stack.push_back(r);
        ++at;
        break;
      }
      case EFI_DEP_NOT:
        if (stack.empty()) return invalid("NOT" + where + " needs a value");
        stack.back().value = !stack.back().value;
        ++at;
        break;
      case EFI_DEP_TRUE:
      case EFI_DEP_FALSE:
        stack.push_back({op == EFI_DEP_TRUE, {}});
        ++at;
        break;
      case EFI_DEP_END: {
        if (at + 1 != e.size()) return invalid("bytes after END" + where);
        if (stack.size() != 1) return invalid("END" + where + " leaves " + std::to_string(stack.size()) + " values");
        DependencyResult r;
        r.valid = true;
        r.satisfied = stack.back().value;
        if (!r.satisfied) r.waiting_for = stack.back().absent;
        return r;
      }
      default: return invalid("unknown opcode " + std::to_string(op) + where);
    }
  }
  return invalid("no END");
}

// Meant for display, so it does not validate: it prints whatever opcodes it finds and goes on
// after an END.
std::string dependency_text(const std::vector<uint8_t>& e) {
  // Indexed by opcode value, so the order must follow the EFI_DEP constants from 0 to 9.
  static const char* const kNames[] = {"BEFORE", "AFTER", "PUSH", "AND", "OR", "NOT", "TRUE", "FALSE", "END", "SOR"};
  std::string out;
  for (size_t at = 0; at < e.size();) {
    if (!out.empty()) out += ' ';
    const uint8_t op = e[at];
    // Guards the table lookup; byte 10 prints as ?10 and decoding resumes at the next byte.
    if (op > EFI_DEP_SOR) {
      out += "?" + std::to_string(op);
      ++at;
      continue;
    }
    out += kNames[op];
    if (op == EFI_DEP_PUSH || op == EFI_DEP_BEFORE || op == EFI_DEP_AFTER) {
      // With fewer than 16 GUID bytes left, the text stops here, as in PUSH (cut).
      if (e.size() - at < 17) return out + " (cut)";
      out += " " + guid_to_string(guid_at(e, at + 1));
      at += 17;
    } else {
      ++at;
    }
  }
  return out;
}

}  // namespace sim
