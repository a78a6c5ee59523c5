// Configuration-space reads and CPU time of hotplug-padding-driver's answers, on a
// topology of 64 populated buses with a chain of three switches: root port 00:1C.0
// above switch 1, whose first downstream port holds switch 2, whose first
// downstream port holds switch 3 (eight hot-plug downstream ports each), and two
// more root ports with a switch of sixteen hot-plug ports each; an endpoint below
// the leaf ports (all but one). The driver runs natively; reads are counted by the simulated
// platform.
//
//   build/host/bench/bench_hotplug_padding
//
// Counters: reads = configuration reads per iteration; controllers = answers.
#include <benchmark/benchmark.h>

#include <set>
#include <string>
#include <vector>

#include "common/startup.h"
#include "hotplug/entry.h"
#include "hotplug/state.h"
#include "sim/pci/bus_driver.h"
#include "sim/pci/topology_text.h"
#include "sim/platform.h"

namespace {

std::vector<std::string> chain_of_three() {
  const std::string eight = "0+ 1+ 2+ 3+ 4+ 5+ 6+ 7+";
  const std::string sixteen = eight + " 8+ 9+ A+ B+ C+ D+ E+ F+";
  std::vector<std::string> lines = {"chipset 12", "root 1C.0 hotplug listed port=1 buses=200 mem=8000 io=64",
                                    "  switch " + eight, "    @0 switch " + eight, "      @0 switch " + eight};
  for (int d = 0; d < 8; ++d) lines.push_back("        @" + std::to_string(d) + " endpoint");
  for (int d = 1; d < 8; ++d) lines.push_back("      @" + std::to_string(d) + " endpoint");
  for (int d = 1; d < 8; ++d) lines.push_back("    @" + std::to_string(d) + " endpoint");
  // Bus 0, 28 buses below 00:1C.0, 18 below 00:1C.1 and 17 below 00:1D.0: 64.
  const char* digits = "0123456789ABCDEF";
  for (int ports : {16, 15}) {
    lines.push_back(ports == 16 ? "root 1C.1 hotplug listed port=2 buses=40 mem=2000"
                                : "root 1D.0 hotplug listed port=9 buses=40 mem=2000");
    lines.push_back("  switch " + sixteen);
    for (int d = 0; d < ports; ++d) lines.push_back(std::string("    @") + digits[d] + " endpoint");
  }
  return lines;
}

struct Bench {
  sim::Platform p;
  sim::pci::Model model;
  sim::ports::Setup setup;
  sim::ports::Tables tables;
  EFI_PCI_HOT_PLUG_INIT_PROTOCOL* protocol = nullptr;

  Bench() {
    hotplug::state = {};
    std::string error;
    if (!sim::pci::build_topology(chain_of_three(), model, setup, tables, &error)) std::abort();
    p.hobs.add_guid(startup::kSettleSkipHobGuid, {});
    model.publish(p.hardware);
    setup.install(p.variables);
    tables.install(p.protocols);
    p.start_driver(HotplugPaddingDriverEntry);
    protocol = &hotplug::state.driver->Protocol;
  }
  size_t populated_buses() {
    std::set<unsigned> buses;
    for (sim::pci::Node n = 0; n < static_cast<sim::pci::Node>(model.size()); ++n) buses.insert(model.location(n).bus);
    return buses.size();
  }
  // Reads of one GetResourcePadding.
  uint64_t reads_of(sim::pci::Node node) {
    std::vector<uint8_t> path = model.device_path(node);
    void* padding = nullptr;
    EFI_HPC_STATE state;
    EFI_HPC_PADDING_ATTRIBUTES attributes;
    const uint64_t before = p.hardware.physical_reads;
    protocol->GetResourcePadding(protocol, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()),
                                 model.address(node) & 0xFFFFFFFF, &state, &padding, &attributes);
    const uint64_t reads = p.hardware.physical_reads - before;
    p.boot_services()->FreePool(padding);
    return reads;
  }
};

// The full enumeration of every root port and hot-plug downstream port.
void FullEnumeration(benchmark::State& state) {
  uint64_t reads = 0;
  size_t answers = 0;
  size_t buses = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Bench b;
    buses = b.populated_buses();
    const uint64_t before = b.p.hardware.physical_reads;
    state.ResumeTiming();
    const sim::pci::Enumeration e = sim::pci::enumerate(b.protocol, b.model);
    state.PauseTiming();
    reads = b.p.hardware.physical_reads - before;
    answers = e.answers.size();
    state.ResumeTiming();
  }
  state.counters["reads"] = static_cast<double>(reads);
  state.counters["controllers"] = static_cast<double>(answers);
  state.counters["populated_buses"] = static_cast<double>(buses);
  state.counters["reads_per_controller"] = static_cast<double>(reads) / static_cast<double>(answers);
}
BENCHMARK(FullEnumeration)->Unit(benchmark::kMicrosecond);

// One GetResourcePadding per level, asked in enumeration order (the parent's
// answer cached) and cold (only the root port asked before).
void ReadsPerController(benchmark::State& state) {
  const bool cold = state.range(0) != 0;
  const int level = static_cast<int>(state.range(1));  // 0 root port, 1..3 switch levels
  uint64_t reads = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Bench b;
    sim::pci::Node node = b.model.roots()[0];
    for (sim::pci::Node r : b.model.roots())
      if (b.model.location(r).device == 0x1C && b.model.location(r).function == 0) node = r;
    std::vector<sim::pci::Node> path = {node};
    for (int l = 0; l < level; ++l) {
      const sim::pci::Node upstream = b.model.children(path.back())[0];
      path.push_back(b.model.children(upstream)[0]);
    }
    if (level > 0) b.reads_of(path[0]);
    if (!cold)
      for (int l = 1; l < level; ++l) b.reads_of(path[l]);
    state.ResumeTiming();
    reads = b.reads_of(path.back());
  }
  state.counters["reads"] = static_cast<double>(reads);
}
BENCHMARK(ReadsPerController)
    ->ArgNames({"cold", "level"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({0, 3})
    ->Args({1, 2})
    ->Args({1, 3})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
