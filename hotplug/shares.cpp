#include "hotplug/shares.h"

#include "common/uefi/pci_hot_plug_init.h"
#include "hotplug/padding_cache.h"
#include "hotplug/port_kinds.h"
#include "hotplug/state.h"
#include "hotplug/topology.h"

namespace hotplug {
namespace {

constexpr unsigned kReservedBuses = 2;

// Root ports on bus 0 whose budget comes only from the setup variables.
[[nodiscard]] bool is_known_root_port(UINT64 address) {
  if (pci_address_bus(address) != 0) return false;
  const PortKind kind = root_port_kind(pci_address_device(address));
  return kind == kPortKindProcessor || kind == kPortKindChipset;
}

// How a parent's budget is divided among the hot-plug bridges on a surveyed bus.
// Each other bridge costs one bus number and one megabyte; two bus numbers are
// reserved; the last hot-plug bridge also takes the bus numbers left over. A bus
// without hot-plug bridges has nobody to share with: no budget.
// `buses_for_each` asks for one bus number per hot-plug bridge before any is given.
Padding divide(const Padding& parent, const SurveyRecord& record, bool last, bool buses_for_each) {
  Padding share = {};
  const unsigned h = record.hot_plug_count;
  const unsigned n = record.other_count;
  if (h == 0) return share;
  const unsigned needed = kReservedBuses + n + (buses_for_each ? h : 0);
  if (parent.bus_count >= needed) {
    const unsigned q = parent.bus_count - kReservedBuses - n;
    unsigned buses = q / h;
    if (q % h != 0 && last) buses += q % h;
    share.bus_count = static_cast<UINT8>(buses);
  }
  share.memory_size = static_cast<UINT16>(parent.memory_size < n ? 0 : (parent.memory_size - n) / h);
  share.prefetch_size = static_cast<UINT16>(parent.prefetch_size / h);
  share.io_size = static_cast<UINT8>(parent.io_size / h);
  return share;
}

Padding share_of(UINT64 address, const Padding& parent, bool buses_for_each) {
  SurveyRecord scratch = {};
  const SurveyRecord& record = survey_bus(pci_address_root_bridge(address), pci_address_bus(address), &scratch);
  return divide(parent, record, is_last_hot_plug(record, address), buses_for_each);
}

// Walks up from `port` until an ancestor with a cached, nonzero bus count, then
// divides that budget down again level by level. False when no such ancestor
// exists: then there is no budget.
[[nodiscard]] bool ancestor_budget(UINT64 port, Padding* budget) {
  ChainMember* chain = state.scratch.chain;
  unsigned count = 1;
  chain[0] = ChainMember{port, {}};
  bool topped = false;
  while (!topped && count < kMaxChain) {
    const UINT64 newest = chain[count - 1].address;
    UINT64 parent = 0;
    if (!find_parent_port(pci_address_root_bridge(newest), pci_address_bus(newest), &parent)) break;
    Padding cached = {};
    topped = cache_lookup(parent, &cached) && cached.bus_count != 0;
    chain[count++] = ChainMember{parent, topped ? cached : Padding{}};
  }
  if (!topped) return false;
  for (unsigned k = count - 1; k-- > 0;) {
    // A member on bus 0 has no parent to share from.
    if (pci_address_bus(chain[k].address) == 0) return false;
    chain[k].values = share_of(chain[k].address, chain[k + 1].values, false);
  }
  *budget = chain[0].values;
  return true;
}

}  // namespace

void compute_share(UINT64 address, Padding* values) {
  values->io_size = 0;
  UINT64 parent = 0;
  if (!find_parent_port(pci_address_root_bridge(address), pci_address_bus(address), &parent)) return;
  // Values the cache does not hold stay 0.
  Padding budget = {};
  (void)cache_lookup(parent, &budget);
  if (budget.bus_count == 0) {
    if (is_known_root_port(parent)) return;
    if (!ancestor_budget(parent, &budget) || budget.bus_count == 0) return;
  }
  const Padding share = share_of(address, budget, true);
  values->bus_count = share.bus_count;
  values->memory_size = share.memory_size;
  values->prefetch_size = share.prefetch_size;
  values->io_size = share.io_size;
}

}  // namespace hotplug
