#include "tools/ffs-writer/deliverables.h"

#include "sim/dxe/dependency_expression.h"

namespace ffs_writer {
namespace {

// Needs nothing at its entry: it caches the tables, reads HOBs and the
// configuration table, and installs its protocols and events. It must start
// first, so that every later image goes through its Security protocol.
std::vector<uint8_t> security_dependency() { return {sim::EFI_DEP_TRUE, sim::EFI_DEP_END}; }

// Reads "PchSetup" at its entry to build the root hot-plug controller list,
// which is never built again: the variable services must be there.
std::vector<uint8_t> hotplug_dependency() {
  std::vector<uint8_t> e;
  sim::depex_push(e, sim::EFI_VARIABLE_ARCH_PROTOCOL_GUID);
  sim::depex_op(e, sim::EFI_DEP_END);
  return e;
}

// Reads "BootNext" at its entry and may delete it: the variable services and
// the variable write services must be there.
std::vector<uint8_t> launch_dependency() {
  std::vector<uint8_t> e;
  sim::depex_push(e, sim::EFI_VARIABLE_ARCH_PROTOCOL_GUID);
  sim::depex_push(e, sim::EFI_VARIABLE_WRITE_ARCH_PROTOCOL_GUID);
  sim::depex_op(e, sim::EFI_DEP_AND);
  sim::depex_op(e, sim::EFI_DEP_END);
  return e;
}

}  // namespace

const std::vector<Deliverable>& deliverables() {
  static const std::vector<Deliverable> kAll = {
      {"image-security-driver",
       {0x7D3B1C6E, 0x2A4F, 0x4E8B, {0x9C, 0x61, 0x0B, 0x5A, 0x3E, 0x7F, 0x1D, 0x21}},
       security_dependency},
      {"hotplug-padding-driver",
       {0x7D3B1C6E, 0x2A4F, 0x4E8B, {0x9C, 0x61, 0x0B, 0x5A, 0x3E, 0x7F, 0x1D, 0x22}},
       hotplug_dependency},
      {"quillon-boot-driver",
       {0x7D3B1C6E, 0x2A4F, 0x4E8B, {0x9C, 0x61, 0x0B, 0x5A, 0x3E, 0x7F, 0x1D, 0x23}},
       launch_dependency},
  };
  return kAll;
}

std::vector<EFI_GUID> apriori() { return {deliverables().front().file_name}; }

}  // namespace ffs_writer
