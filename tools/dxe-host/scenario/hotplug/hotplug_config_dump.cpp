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
#include <map>
#include <optional>
#include <tuple>

#include "common/uefi/pci_hot_plug_init.h"
#include "common/uefi/setup_variables.h"
#include "sim/pci/acpi_decode.h"
#include "sim/pci/config_dump.h"
#include "sim/pci/config_scan.h"
#include "sim/platform.h"
#include "sim/text.h"
#include "tools/dxe-host/core/registry.h"
#include "tools/dxe-host/scenario/hotplug/hotplug_args.h"

namespace dxe_host {
namespace {

// Bytes captured of each dumped function, by root bridge, bus, device and function.
struct CapturedSizes {
  std::map<std::tuple<uint32_t, uint8_t, uint8_t, uint8_t>, size_t> sizes;
};

// The capability list starts at 0x40: a function captured with fewer bytes (lspci
// -x, or a sysfs config file read without root, gives 64) shows no capability,
// so a bridge has no PCI Express capability and no hot-plug slot bit.
constexpr size_t kCapabilitiesEnd = 0x100;

bool is_bridge(const sim::pci::DumpedFunction& f) {
  return f.bytes.size() > 0x0B && f.bytes[0x0B] == 0x06 && f.bytes[0x0A] == 0x04;
}

std::string function_text(const sim::pci::DumpedFunction& f) {
  char text[24];
  std::snprintf(text, sizeof text, "%s%02x:%02x.%x", f.segment != 0 ? "1:" : "", f.bus, f.device, f.function);
  return text;
}

// One warning per dump that holds short functions: how many, which bytes are
// missing, the bridges among them, and how to capture them whole.
std::vector<std::string> short_dump_warnings(const std::string& path,
                                             const std::vector<sim::pci::DumpedFunction>& functions) {
  std::map<size_t, std::vector<const sim::pci::DumpedFunction*>> by_size;
  for (const sim::pci::DumpedFunction& f : functions)
    if (f.bytes.size() < kCapabilitiesEnd) by_size[f.bytes.size()].push_back(&f);
  std::vector<std::string> out;
  for (const auto& [size, list] : by_size) {
    char missing[40];
    std::snprintf(missing, sizeof missing, "bytes 0x%zX to 0xFFF", size);
    std::string bridges;
    for (const sim::pci::DumpedFunction* f : list)
      if (is_bridge(*f)) bridges += (bridges.empty() ? "" : ", ") + function_text(*f);
    out.push_back(path + ": " + std::to_string(list.size()) + " of " + std::to_string(functions.size()) +
                  " functions hold only " + std::to_string(size) + " bytes of configuration space (" + missing +
                  " are missing and read as all ones), so their capability lists cannot be seen: a bridge among "
                  "them has no PCI Express capability and no hot-plug slot" +
                  (bridges.empty() ? std::string(" (none is a bridge)") : "; the bridges: " + bridges) +
                  ". Capture as root: lspci -xxxx, or the /sys/bus/pci/devices/*/config files read as root");
  }
  return out;
}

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
  std::vector<std::string> warnings;
  for (const std::string& path : paths) {
    std::vector<sim::pci::DumpedFunction> one;
    std::string error;
    if (!sim::pci::read_config_dump(path, &one, &error)) platform.fail_at("pci_config_dump", error);
    for (std::string& w : short_dump_warnings(path, one)) warnings.push_back(std::move(w));
    functions.insert(functions.end(), one.begin(), one.end());
  }
  return [functions, warnings](Run& run) {
    sim::pci::publish_dump(functions, run.platform().hardware);
    CapturedSizes& captured = run.state<CapturedSizes>();
    for (const sim::pci::DumpedFunction& f : functions)
      captured.sizes[{f.segment, f.bus, f.device, f.function}] = f.bytes.size();
    run.warnings().insert(run.warnings().end(), warnings.begin(), warnings.end());
  };
}

// What the driver can read of each setup variable: absent or too large for its
// buffer leaves every field it would give at its preset, which the report says.
struct SetupVariable {
  const char16_t* name;
  EFI_GUID guid;
  size_t buffer;
  const char* when_unreadable;
};
const SetupVariable kSetupVariables[] = {
    {u"PchSetup", setup_var::kPchSetupGuid, setup_var::kPchSetupBufferSize,
     "no chipset root port is listed, and chipset root ports get no padding"},
    {u"SaSetup", setup_var::kSaSetupGuid, setup_var::kSaSetupBufferSize,
     "processor root ports get no padding, and prefetchable padding is 32-bit"},
    {u"Setup", setup_var::kSetupGuid, setup_var::kSetupBufferSize, "no override applies"},
};

void report_setup_variables(Run& run, StepResult& r) {
  json::Value list = json::Value::array();
  for (const SetupVariable& v : kSetupVariables) {
    const std::optional<sim::Variable> found = run.platform().variables.find(v.name, v.guid);
    const std::string name = sim::to_utf8(v.name);
    const bool readable = found && found->data.size() <= v.buffer;
    const std::string description = !found      ? std::string("absent, read as all zero: ") + v.when_unreadable
                                    : !readable ? std::to_string(found->data.size()) +
                                                      " bytes, more than the driver's " + std::to_string(v.buffer) +
                                                      "-byte buffer, so unreadable: " + v.when_unreadable
                                                : std::to_string(found->data.size()) + " bytes";
    r.line(name + ": " + description);
    json::Value j = json::Value::object();
    j.set("name", json::Value::string(name));
    j.set("description", json::Value::string(description));
    j.set("present", json::Value::boolean(found.has_value()));
    j.set("size", found ? json::Value::number(found->data.size()) : json::Value::null());
    j.set("readable", json::Value::boolean(readable));
    list.push(std::move(j));
  }
  r.detail("setup_variables", std::move(list));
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
    report_setup_variables(run, r);
    r.line("root hot-plug controllers: " + (EFI_ERROR(list_status) ? std::string("none") : std::to_string(count)));
    json::Value hpcs = json::Value::array();
    for (UINTN i = 0; !EFI_ERROR(list_status) && list != nullptr && i < count && i < 32; ++i) {
      std::string text;
      (void)hotplug_args::path_json(run, list[i].HpcDevicePath, &text);  // the text alone, read inside its pool block
      hpcs.push(json::Value::string(text));
    }
    r.detail("root_hpcs", std::move(hpcs));
    const auto& captured = run.state<CapturedSizes>().sizes;
    json::Value answers = json::Value::array();
    for (const sim::pci::ScannedBridge& b : sim::pci::scan_bridges(run.platform().hardware)) {
      char location[40];
      std::snprintf(location, sizeof location, "%s%02X:%02X.%X", b.root_bridge != 0 ? "1:" : "", b.bus, b.device,
                    b.function);
      const auto size = captured.find({b.root_bridge, b.bus, b.device, b.function});
      const bool short_capture = size != captured.end() && size->second < kCapabilitiesEnd;
      std::string line = std::string(2 * static_cast<size_t>(b.depth), ' ') + location + " " + b.path_text;
      line += b.port_type >= 0 ? " type " + std::to_string(b.port_type)
              : short_capture ? " (no PCI Express capability: only " + std::to_string(size->second) + " bytes captured)"
                              : " (no PCI Express capability)";
      if (b.hot_plug) line += " hot-plug";
      json::Value a = json::Value::object();
      a.set("pci", json::Value::string(location));
      a.set("root_bridge", json::Value::number(b.root_bridge));
      a.set("bus", json::Value::number(b.bus));
      a.set("device", json::Value::number(b.device));
      a.set("function", json::Value::number(b.function));
      a.set("depth", json::Value::number(static_cast<uint64_t>(b.depth)));
      a.set("path", json::Value::string(b.path_text));
      a.set("port_type",
            b.port_type >= 0 ? json::Value::number(static_cast<uint64_t>(b.port_type)) : json::Value::null());
      a.set("hot_plug", json::Value::boolean(b.hot_plug));
      a.set("captured_bytes", size != captured.end() ? json::Value::number(size->second) : json::Value::null());
      a.set("asked", json::Value::boolean(asked(b)));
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
          a.set("padding", d.ok ? hotplug_args::padding_json(sim::pci::summarize(d)) : json::Value::null());
          if (!d.ok) a.set("decode_error", json::Value::string(d.error));
          a.set("bytes", json::Value::string(sim::hex(bytes, block->size)));
          a.set("hpc_state", json::Value::number(state));
          a.set("attributes", json::Value::number(attributes));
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
    "a real machine's configuration space: lspci -xxxx text, sysfs config files, or a folder of them",
    prepare_pci_config_dump,
    31,
    {{"(value)",
      "a file or folder, or a list: lspci -xxxx output, or files/folders named DDDD:BB:DD.F "
      "(copies of /sys/bus/pci/devices/*/config)"}}});
DXE_HOST_STEP(StepKind{"hotplug.enumerate_config_space",
                       "the PCI bus driver's road over configuration space as it stands (a dump, raw bytes or the "
                       "topology): every bridge, and the padding of each root port and hot-plug downstream port",
                       prepare_enumerate_config_space,
                       {}});

}  // namespace
}  // namespace dxe_host
