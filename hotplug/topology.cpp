#include "hotplug/topology.h"

#include "common/uefi/pci.h"
#include "common/uefi/pci_hot_plug_init.h"
#include "hotplug/config_space.h"

namespace hotplug {
namespace {

// Port type given to a bridge without a PCI Express capability: an ordinary
// bridge, never a switch upstream port.
constexpr UINT8 kNoExpressType = 0xFF;

UINT8 bridge_port_type(const PciFunction& f) {
  const UINT16 cap = express_capability(f);
  return cap == 0 ? kNoExpressType : express_port_type(f, cap);
}

// The first bridge in scan order whose secondary bus is `bus` and whose port type
// is not 0. The secondary bus is compared first, so other bridges cost no
// capability walk.
[[nodiscard]] bool find_bridge_to(UINT8 root_bridge, UINT8 bus, PciFunction* found, UINT8* type) {
  for (unsigned scanned = 0; scanned < pci::kBuses; ++scanned) {
    const bool hit = for_each_function(root_bridge, static_cast<UINT8>(scanned), [&](const PciFunction& f) {
      if (!is_bridge(f) || config_read8(f, pci::kSecondaryBus) != bus) return false;
      const UINT8 t = bridge_port_type(f);
      if (t == pci::kPortTypeEndpoint) return false;
      *found = f;
      *type = t;
      return true;
    });
    if (hit) return true;
  }
  return false;
}

[[nodiscard]] bool hot_plug_capable(const PciFunction& f) {
  const UINT16 cap = express_capability(f);
  if (cap == 0) return false;
  return (config_read(f, static_cast<UINT16>(cap + pci::kExpressSlotCapabilities), 2) & pci::kSlotHotPlugCapable) != 0;
}

void saturating_increment(UINT8* count) {
  if (*count != 0xFF) ++*count;
}

// A record takes its root bridge and bus from the first bridge met: a bus without
// bridges leaves the record free, so it is surveyed again at its next use.
void survey_into(SurveyRecord* record, UINT8 root_bridge, UINT8 bus) {
  *record = SurveyRecord{};
  // The visitor never stops the scan: every function of the bus is counted.
  (void)for_each_function(root_bridge, bus, [&](const PciFunction& f) {
    if (!is_bridge(f)) return false;
    record->root_bridge = root_bridge;
    record->bus = bus;
    if (hot_plug_capable(f)) {
      saturating_increment(&record->hot_plug_count);
      record->last_hot_plug_device = f.device;
    } else {
      saturating_increment(&record->other_count);
    }
    return false;
  });
}

}  // namespace

bool find_parent_port(UINT8 root_bridge, UINT8 bus, UINT64* address) {
  UINT8 wanted = bus;
  // Each hop through an upstream port starts a new scan; a topology that loops
  // is cut off after as many hops as there are buses.
  for (unsigned hop = 0; hop < pci::kBuses; ++hop) {
    PciFunction found = {};
    UINT8 type = 0;
    if (!find_bridge_to(root_bridge, wanted, &found, &type)) return false;
    if (type != pci::kPortTypeUpstream) {
      *address = pci_address(root_bridge, found.bus, found.device, found.function);
      return true;
    }
    wanted = found.bus;
  }
  return false;
}

const SurveyRecord& survey_bus(UINT8 root_bridge, UINT8 bus, SurveyRecord* scratch) {
  unsigned i = 0;
  for (; i < kSurveyRecords && state.survey.records[i].bus != 0; ++i) {
    const SurveyRecord& r = state.survey.records[i];
    if (r.bus == bus && r.root_bridge == root_bridge) return r;
  }
  // Bus 0 would read as a free record, so it is never stored.
  SurveyRecord* record = (i < kSurveyRecords && bus != 0) ? &state.survey.records[i] : scratch;
  survey_into(record, root_bridge, bus);
  return *record;
}

bool is_last_hot_plug(const SurveyRecord& record, UINT64 address) {
  return record.last_hot_plug_device == pci_address_device(address);
}

}  // namespace hotplug
