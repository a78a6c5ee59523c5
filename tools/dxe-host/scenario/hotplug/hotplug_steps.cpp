// The hot-plug road of `dxe-host boot`: the "hotplug" platform section lays out a
// PCI topology with its setup variables and port tables; the step
// "hotplug.enumerate" plays the PCI bus driver against the published PCI Hot Plug
// Init protocol and reports the padding of every controller as a tree.
#include <algorithm>
#include <array>
#include <map>

#include "common/uefi/pci_hot_plug_init.h"
#include "common/uefi/port_hobs.h"
#include "common/uefi/port_protocols.h"
#include "sim/pci/bus_driver.h"
#include "sim/pci/topology_text.h"
#include "sim/text.h"
#include "tools/dxe-host/core/registry.h"
#include "tools/dxe-host/scenario/hotplug/hotplug_args.h"

namespace dxe_host {
namespace {

struct RawFunction {
  hotplug_args::PciFunction function;
  std::vector<uint8_t> bytes;
};

struct HotplugPlatform {
  sim::pci::Model model;
  sim::ports::Setup setup;
  sim::ports::Tables tables;
  std::vector<hotplug_args::PortTable> port_tables;
  std::vector<RawFunction> config;
  std::vector<std::pair<EFI_GUID, std::vector<uint8_t>>> hobs;  // GUID HOBs of the port platform
};

std::array<uint8_t, 4> four_bytes(const Args& a, const std::string& key) {
  std::array<uint8_t, 4> out{};
  if (!a.has(key)) return out;
  const std::vector<uint8_t> b = a.bytes(key);
  if (b.size() != 4) a.fail_at(key, "must be 4 bytes, one per device-7 port");
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

// The device-7 port HOB and listing HOB, and the attached controller HOB, from
// their fields (the generic "hobs" section takes them as raw bytes).
void read_port_hobs(const Args& section, HotplugPlatform& built) {
  if (section.has("device7_ports")) {
    const Args d = section.object("device7_ports");
    const bool valid = d.boolean_or("valid", true);
    const std::array<uint8_t, 4> functions = four_bytes(d, "functions");
    const std::array<uint8_t, 4> enabled = four_bytes(d, "enabled");
    const std::array<uint8_t, 4> listed = four_bytes(d, "listed");
    for (uint8_t f : functions)
      if (f > 7) d.fail_at("functions", "must be 0 to 7");
    const bool port_hob = d.boolean_or("port_hob", true);
    const bool listing_hob = d.boolean_or("listing_hob", true);
    d.done();
    if (port_hob)
      built.hobs.emplace_back(port_hob::kDevice7PortGuid, sim::ports::device7_port_hob(valid, functions, enabled));
    if (listing_hob) built.hobs.emplace_back(port_hob::kDevice7ListingGuid, sim::ports::device7_listing_hob(listed));
  }
  if (section.has("attached_controllers")) {
    std::array<sim::ports::AttachedController, 2> records{};
    const std::vector<Args> list = section.objects("attached_controllers");
    if (list.size() > 2) section.fail_at("attached_controllers", "the HOB holds 2 records");
    for (size_t c = 0; c < list.size(); ++c) {
      const uint64_t valid = list[c].u64_or("valid", 1), kind = list[c].u64_or("kind", 0),
                     port = list[c].u64_or("port_number", 0);
      if (valid > 0xFF || kind > 0xFF || port > 0xFF) list[c].fail("valid, kind and port_number are bytes");
      records[c] = {static_cast<uint8_t>(valid), static_cast<uint8_t>(kind), static_cast<uint8_t>(port)};
      list[c].done();
    }
    built.hobs.emplace_back(port_hob::kAttachedControllerGuid, sim::ports::attached_controller_hob(records));
  }
}

HotplugPlatform& hotplug_platform(Run& run) { return run.state<HotplugPlatform>(); }

std::vector<std::string> strings_of(const Args& args, const std::string& key) {
  std::vector<std::string> out;
  for (const json::Value& v : args.array(key)) {
    if (!v.is(json::Type::kString)) args.fail_at(key, "must hold strings");
    out.push_back(v.text());
  }
  return out;
}

PlatformAction prepare_hotplug(const Args& platform) {
  const Args section = platform.object("hotplug");
  HotplugPlatform built;
  if (section.has("topology")) {
    std::string error;
    size_t line = 0;
    const std::vector<std::string> lines = strings_of(section, "topology");
    if (!sim::pci::build_topology(lines, built.model, built.setup, built.tables, &error, "", &line)) {
      // At the line's own place in the scenario file.
      const std::vector<json::Value>& items = section.array("topology");
      if (line < items.size())
        throw InputError(items[line].place(),
                         section.what() + ": \"topology\"[" + std::to_string(line) + "]: " + error);
      section.fail_at("topology", error);
    }
  }
  if (section.has("prefetch64")) built.setup.prefetch64(section.boolean("prefetch64") ? 1 : 0);
  if (section.has("port_tables")) {
    for (const Args& t : section.objects("port_tables")) {
      built.port_tables.push_back(hotplug_args::read_port_table(t));
      t.done();
    }
  }
  if (section.has("config")) {
    for (const Args& c : section.objects("config")) {
      RawFunction f{hotplug_args::read_pci_function(c, "pci"), c.bytes("data")};
      if (f.bytes.size() > 0x1000) c.fail_at("data", "is more than the function's 4096 bytes");
      c.done();
      built.config.push_back(std::move(f));
    }
  }
  read_port_hobs(section, built);
  section.done();
  return [built](Run& run) {
    HotplugPlatform& p = hotplug_platform(run);
    p = built;
    sim::Platform& platform = run.platform();
    // Raw input wins over the model: functions given as bytes (here, in
    // "physical" or in a configuration dump) are used as given, variables given
    // in "variables" stay, and a port table given here replaces the model's.
    for (const RawFunction& f : p.config) platform.hardware.map_physical(f.function.config_address(), f.bytes);
    for (const auto& [guid, data] : p.hobs) platform.hobs.add_guid(guid, data);
    p.model.publish(platform.hardware, true);
    p.setup.install(platform.variables, true);
    for (const hotplug_args::PortTable& t : p.port_tables) {
      if (guid_equal(t.guid, port_protocol::kProcessorPortConfigGuid)) p.tables.processor_config.clear();
      if (guid_equal(t.guid, port_protocol::kDevice7PortConfigGuid)) p.tables.device7_config.clear();
      if (guid_equal(t.guid, port_protocol::kAttachedControllerPaddingGuid)) p.tables.attached_padding.clear();
    }
    p.tables.install(platform.protocols);
    for (const hotplug_args::PortTable& t : p.port_tables) {
      EFI_HANDLE handle = nullptr;
      (void)platform.protocols.install(&handle, t.guid, t.null_interface ? nullptr : hotplug_args::keep(run, t.bytes));
    }
  };
}

json::Value padding_json(const sim::pci::PaddingAnswer& a) {
  json::Value v = json::Value::object();
  v.set("path", json::Value::string(a.path));
  v.set("status", json::Value::string(sim::status_name(a.status)));
  v.set("padding", hotplug_args::padding_json(a.summary));
  return v;
}

// Every answer must be a well-formed buffer with the enabled state.
std::string answer_fault(const sim::pci::PaddingAnswer& a) {
  if (a.status != EFI_SUCCESS) return sim::status_name(a.status);
  if (!a.decoded.ok) return "padding buffer: " + a.decoded.error;
  if (a.decoded.descriptors.size() != 4) return "padding buffer without four descriptors";
  if (a.state != (EFI_HPC_STATE_INITIALIZED | EFI_HPC_STATE_ENABLED)) return "state " + std::to_string(a.state);
  if (a.attributes != EfiPaddingPciBus) return "attributes " + std::to_string(a.attributes);
  return "";
}

StepAction prepare_enumerate(const Args& args) {
  const bool check_list = args.has("expect_root_hpcs");
  const std::vector<std::string> expected_list =
      check_list ? strings_of(args, "expect_root_hpcs") : std::vector<std::string>();
  std::map<std::string, std::string> expected_padding;
  if (args.has("expect_padding")) {
    for (const auto& [path, value] : args.value("expect_padding").members()) {
      if (!value.is(json::Type::kString)) args.fail_at("expect_padding", "values must be strings");
      expected_padding[path] = value.text();
    }
    args.accept("expect_padding");
  }
  args.done();
  return [=](Run& run) {
    auto* protocol = static_cast<EFI_PCI_HOT_PLUG_INIT_PROTOCOL*>(run.locate(EFI_PCI_HOT_PLUG_INIT_PROTOCOL_GUID));
    if (protocol == nullptr) return StepResult::not_built("no PCI Hot Plug Init protocol is published");
    HotplugPlatform& p = hotplug_platform(run);
    const sim::pci::Enumeration e = sim::pci::enumerate(protocol, p.model);
    StepResult r = StepResult::of_status(e.list_status);
    json::Value list = json::Value::array();
    std::vector<std::string> paths;
    for (const sim::pci::RootHpc& h : e.root_hpcs) {
      r.line("root hot-plug controller " + h.path + ": " + sim::status_name(h.init_status) + ", state " +
             std::to_string(h.init_state));
      list.push(json::Value::string(h.path));
      paths.push_back(h.path);
      if (h.init_status != EFI_SUCCESS || h.init_state != EFI_HPC_STATE_INITIALIZED || !h.same_paths) r.failed = true;
    }
    if (e.root_hpcs.empty()) r.line("no root hot-plug controller listed");
    if (check_list && paths != expected_list) {
      r.failed = true;
      r.line("expected root hot-plug controllers differ");
    }
    r.line("padding:");
    const std::string tree = sim::pci::padding_tree(e, p.model);
    for (size_t at = 0; at < tree.size();) {
      const size_t end = tree.find('\n', at);
      r.line("  " + tree.substr(at, end - at));
      at = end == std::string::npos ? tree.size() : end + 1;
    }
    json::Value answers = json::Value::array();
    for (const sim::pci::PaddingAnswer& a : e.answers) {
      answers.push(padding_json(a));
      const std::string fault = answer_fault(a);
      if (!fault.empty()) {
        r.failed = true;
        r.line(a.path + ": " + fault);
      }
      auto want = expected_padding.find(a.path);
      if (want != expected_padding.end() && want->second != sim::pci::describe(a.summary)) {
        r.failed = true;
        r.line(a.path + ": expected " + want->second);
      }
    }
    for (const auto& [path, want] : expected_padding) {
      bool asked = false;
      for (const sim::pci::PaddingAnswer& a : e.answers) asked |= a.path == path;
      if (!asked) {
        r.failed = true;
        r.line(path + ": never asked (expected " + want + ")");
      }
    }
    r.detail("root_hpcs", list).detail("padding", answers);
    return r;
  };
}

DXE_HOST_PLATFORM_SECTION(PlatformSection{
    "hotplug",
    "PCI topology, setup variables and port tables; raw input given anywhere wins over the topology",
    prepare_hotplug,
    40,
    {{"topology", sim::pci::kTopologyWords},
     {"prefetch64", "true: \"SaSetup\" byte 126 set (64-bit prefetchable padding)"},
     {"port_tables", "[{protocol, table | blocks | switches | overrides | interface}], instead of the topology's"},
     {"config", "[{pci: BB:DD.F, root_bridge, data}]: configuration functions used exactly as given"},
     {"device7_ports", "{valid, functions, enabled, listed (4 bytes each), port_hob, listing_hob}: the device-7 HOBs"},
     {"attached_controllers", "[{valid, kind, port_number}] (2 at most): the attached controller HOB"}}});
DXE_HOST_STEP(StepKind{"hotplug.enumerate",
                       "the PCI bus driver lists and initialises the root hot-plug controllers and asks every root "
                       "port and hot-plug downstream port for its padding",
                       prepare_enumerate,
                       {{"expect_root_hpcs", "the root hot-plug controller texts, in order"},
                        {"expect_padding", "{path text: \"buses B, mem M MB, pref P MB, io I KB\"}"}}});
DXE_HOST_GUID_NAME("PCI_HOT_PLUG_INIT_PROTOCOL", "PCI hot plug init", (EFI_PCI_HOT_PLUG_INIT_PROTOCOL_GUID));

}  // namespace
}  // namespace dxe_host
