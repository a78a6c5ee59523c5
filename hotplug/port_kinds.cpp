/*
 * Finds the port kind of a bus-0 device in a small table; the function number plays no part, and
 * an unlisted device such as 2 gives kPortKindNone.
 */
#include "hotplug/port_kinds.h"

namespace hotplug {
namespace {

struct DeviceKind {
  UINT8 device;
  PortKind kind;
};
constexpr DeviceKind kRootPortDevices[] = {
    {1, kPortKindProcessor}, {6, kPortKindProcessor}, {7, kPortKindDevice7},
    {27, kPortKindChipset},  {28, kPortKindChipset},  {29, kPortKindChipset},
};

}  // namespace

PortKind root_port_kind(UINT8 device) {
  for (const DeviceKind& row : kRootPortDevices)
    if (row.device == device) return row.kind;
  return kPortKindNone;
}

}  // namespace hotplug
