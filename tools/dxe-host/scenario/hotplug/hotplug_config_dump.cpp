// A real machine's PCI configuration space in a scenario, and the PCI bus
// driver's road over whatever configuration space holds:
//
//   "platform": {"pci_config_dump": "lspci.txt" | "pci-config/" | ["a.txt", "0000:00:1c.0"]}
//   {"do": "hotplug.enumerate_config_space"}
//
// The dump is read when the scenario is loaded (a malformed one stops it with
// its file, line and reason) and laid into the configuration windows before the
// hot-plug section's topology, which then leaves the dumped functions alone.
#include <cstdio>

#include "common/uefi/pci_hot_plug_init.h"
#include "sim/pci/acpi_decode.h"
#include "sim/pci/config_dump.h"
#include "sim/pci/config_scan.h"
#include "sim/platform.h"
#include "sim/text.h"
#include "tools/dxe-host/scenario/hotplug/hotplug_args.h"
#include "tools/dxe-host/core/registry.h"

namespace dxe_host {
namespace {

PlatformAction prepare_pci_config_dump(const Args& platform) {
  std::vector<std::string> paths;
  const json::Value& v = platform.value("pci_config_dump");
  if (v.is(json::Type::kString)) {
    paths.push_back(platform.path("pci_config_dump"));
  } else if (v.is(json::Type::kArray)) {
    for (const json::Value& item : v.items()) {
      if (!item.is(json::Type::kString)) platform.fail_at("pci_config_dump", "must hold file or folder names");
      const std::string& name = item.text();
      paths.push_back(!name.empty() && name[0] == '/' ? name : platform.base_folder() + "/" + name);
    }
  } else {
    platform.fail_at("pci_config_dump", "must be a file or folder name, or a list of them");
  }
  std::vector<sim::pci::DumpedFunction> functions;
  for (const std::string& path : paths) {
    std::vector<sim::pci::DumpedFunction> one;
    std::string error;
    if (!sim::pci::read_config_dump(path, &one, &error)) platform.fail_at("pci_config_dump", error);
    functions.insert(functions.end(), one.begin(), one.end());
  }
  return [functions](Run& run) { sim::pci::publish_dump(functions, run.platform().hardware); };
}

std::string hex_number(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

// The bridges the PCI bus driver asks about: root ports, and downstream ports
// whose slot is hot-plug capable.
bool asked(const sim::pci::ScannedBridge& b) {
  return (b.depth == 0 && b.port_type == 4) || (b.hot_plug && b.port_type == 6);
}

StepAction prepare_enumerate_config_space(const Args& args) {
  args.done();
  return [](Run& run) {
    auto* protocol = static_cast<EFI_PCI_HOT_PLUG_INIT_PROTOCOL*>(run.locate(EFI_PCI_HOT_PLUG_INIT_PROTOCOL_GUID));
    if (protocol == nullptr) return StepResult::not_built("no PCI Hot Plug Init protocol is published");
    UINTN count = 0;
    EFI_HPC_LOCATION* list = nullptr;
    const EFI_STATUS list_status = protocol->GetRootHpcList(protocol, &count, &list);
    StepResult r = StepResult::of_status(list_status);
    r.line("root hot-plug controllers: " + (EFI_ERROR(list_status) ? std::string("none") : std::to_string(count)));
    json::Value answers = json::Value::array();
    for (const sim::pci::ScannedBridge& b : sim::pci::scan_bridges(run.platform().hardware)) {
      char location[40];
      std::snprintf(location, sizeof location, "%s%02X:%02X.%X", b.root_bridge != 0 ? "1:" : "", b.bus, b.device,
                    b.function);
      std::string line = std::string(2 * static_cast<size_t>(b.depth), ' ') + location + " " + b.path_text;
      line += b.port_type < 0 ? " (no PCI Express capability)" : " type " + std::to_string(b.port_type);
      if (b.hot_plug) line += " hot-plug";
      json::Value a = json::Value::object();
      a.set("pci", json::Value::string(location));
      a.set("path", json::Value::string(b.path_text));
      if (asked(b)) {
        EFI_HPC_STATE state = 0;
        void* padding = nullptr;
        EFI_HPC_PADDING_ATTRIBUTES attributes = EfiPaddingPciRootBridge;
        auto* path = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(hotplug_args::keep(run, b.path));
        const EFI_STATUS s = protocol->GetResourcePadding(protocol, path, b.address(), &state, &padding, &attributes);
        a.set("status", json::Value::string(sim::status_name(s)));
        const sim::Pool::Block* block = padding != nullptr ? run.platform().pool.find(padding) : nullptr;
        if (!EFI_ERROR(s) && block != nullptr) {
          const auto* bytes = static_cast<const uint8_t*>(padding);
          const sim::pci::DecodedPadding d = sim::pci::decode_padding(bytes, block->size);
          const std::string summary = d.ok ? sim::pci::describe(sim::pci::summarize(d)) : d.error;
          line += ": " + summary;
          a.set("padding", json::Value::string(summary));
          a.set("bytes", json::Value::string(sim::hex(bytes, block->size)));
          a.set("HpcState", json::Value::number(state));
          a.set("Attributes", json::Value::number(attributes));
          run.platform().boot_services()->FreePool(padding);
        } else {
          line += ": " + sim::status_name(s);
        }
        a.set("address", json::Value::string(hex_number(b.address())));
      }
      r.line(line);
      answers.push(a);
    }
    if (answers.empty()) r.line("no PCI-to-PCI bridge in configuration space");
    r.detail("bridges", answers);
    return r;
  };
}

DXE_HOST_PLATFORM_SECTION(PlatformSection{
    "pci_config_dump",
    "a real machine's configuration space: lspci -xxxx text, sysfs config files, or a folder of them", prepare_pci_config_dump,
    31,
    {{"(value)", "a file or folder, or a list: lspci -xxxx output, or files/folders named DDDD:BB:DD.F "
                 "(copies of /sys/bus/pci/devices/*/config)"}}});
DXE_HOST_STEP(StepKind{"hotplug.enumerate_config_space",
                       "the PCI bus driver's road over configuration space as it stands (a dump, raw bytes or the "
                       "topology): every bridge, and the padding of each root port and hot-plug downstream port",
                       prepare_enumerate_config_space, {}});

}  // namespace
}  // namespace dxe_host
