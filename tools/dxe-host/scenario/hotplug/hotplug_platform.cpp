// Platform elements of the hot-plug road a scenario changes between steps: the
// three port protocols with their tables (installed, reinstalled, uninstalled at
// any step), and physical memory (configuration space, sideband registers),
// which the loader shows the images anew before every step.
//
//   {"do": "hotplug.install_port_table", "protocol": "attached_padding", "table": "00 ...", "handle": "attached"}
//   {"do": "hotplug.reinstall_port_table", "protocol": "processor_port", "switches": [1, 0, 0, 0]}
//   {"do": "hotplug.uninstall_port_table", "protocol": "device7_port"}
//   {"do": "hotplug.write_config", "pci": "00:1C.0", "offset": "0x4C", "data": {"u32": "0x05000443"}}
//   {"do": "hotplug.write_physical", "address": "0xFD800000", "data": {"u32": "0x3210"}}
//   {"do": "hotplug.clear_physical", "address": "0xC0100000", "length": 4096}
#include <cstdio>

#include "sim/text.h"
#include "tools/dxe-host/core/registry.h"
#include "tools/dxe-host/scenario/hotplug/hotplug_args.h"

namespace dxe_host {
namespace {

using hotplug_args::PortTable;

std::string hex_number(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

void* interface_of(Run& run, const PortTable& table) {
  return table.null_interface ? nullptr : hotplug_args::keep(run, table.bytes);
}

// The handle a port table step acts on: the named one, else the first carrying the protocol.
EFI_HANDLE port_handle(Run& run, const std::string& name, const EFI_GUID& guid) {
  if (!name.empty()) return run.handles().count(name) ? run.handles()[name] : nullptr;
  const auto handles = run.platform().protocols.handles_with(guid);
  return handles.empty() ? nullptr : handles.front();
}

StepAction prepare_install_port_table(const Args& args) {
  const PortTable table = hotplug_args::read_port_table(args);
  const std::string name = args.string_or("handle", "");
  args.done();
  return [=](Run& run) {
    EFI_HANDLE handle = name.empty() || !run.handles().count(name) ? nullptr : run.handles()[name];
    const EFI_STATUS status = run.platform().protocols.install(&handle, table.guid, interface_of(run, table));
    if (!name.empty() && !EFI_ERROR(status)) run.handles()[name] = handle;
    return StepResult::of_status(status).line(hotplug_args::describe_port_table(table) + " on " +
                                              describe_pointer(run, handle));
  };
}

StepAction prepare_change_port_table(const Args& args, bool reinstall) {
  PortTable table;
  if (reinstall) {
    table = hotplug_args::read_port_table(args);
  } else {
    // Only the protocol is named: the interface is the one installed.
    table = hotplug_args::read_port_table_protocol(args);
  }
  const std::string name = args.string_or("handle", "");
  args.done();
  return [=](Run& run) {
    sim::Protocols& protocols = run.platform().protocols;
    const EFI_HANDLE handle = port_handle(run, name, table.guid);
    if (handle == nullptr || protocols.entry(handle, table.guid) == nullptr)
      return StepResult::of_status(EFI_NOT_FOUND).line("no handle carries the " + table.protocol + " protocol");
    void* old_interface = protocols.find(handle, table.guid);
    const EFI_STATUS status = reinstall
                                  ? protocols.reinstall(handle, table.guid, old_interface, interface_of(run, table))
                                  : protocols.uninstall(handle, table.guid, old_interface);
    return StepResult::of_status(status).line(
        (reinstall ? hotplug_args::describe_port_table(table) : table.protocol + " protocol") + " on " +
        describe_pointer(run, handle));
  };
}

StepResult wrote(const std::string& what, uint64_t address, size_t size) {
  return StepResult::text("written").line(what + std::to_string(size) + " byte" + (size == 1 ? "" : "s") + " at " +
                                          hex_number(address) + ", seen by the drivers from the next step on");
}

StepAction prepare_write_physical(const Args& args) {
  const uint64_t address = args.u64("address");
  const std::vector<uint8_t> data = args.bytes("data");
  args.done();
  return [=](Run& run) {
    run.platform().hardware.map_physical(address, data);
    return wrote("", address, data.size());
  };
}

StepAction prepare_clear_physical(const Args& args) {
  const uint64_t address = args.u64("address");
  const uint64_t length = args.u64("length");
  args.done();
  return [=](Run& run) {
    run.platform().hardware.unmap_physical(address, length);
    return StepResult::text("cleared").line(hex_number(length) + " bytes from " + hex_number(address) +
                                            " read all ones from the next step on");
  };
}

StepAction prepare_write_config(const Args& args) {
  const hotplug_args::PciFunction f = hotplug_args::read_pci_function(args, "pci");
  const uint64_t offset = args.u64_or("offset", 0);
  const std::vector<uint8_t> data = args.bytes("data");
  args.done();
  if (offset > 0xFFF || data.size() > 0x1000 - offset)
    args.fail_at("data", "must lie in the function's 4096 bytes of configuration space");
  return [=](Run& run) {
    run.platform().hardware.map_physical(f.config_address(offset), data);
    return wrote(f.text() + " offset " + hex_number(offset) + ": ", f.config_address(offset), data.size());
  };
}

const Member kProtocol{"protocol", "processor_port, device7_port or attached_padding"};
const Member kHandle{"handle", "a handle name (default: a new handle; for a change, the first carrying the protocol)"};
const std::vector<Member> kTableForms = {
    {"table", "the interface's bytes exactly as given"},
    {"blocks", "[{guid, data}]: a configuration block table"},
    {"switches", "4 bytes: the processor port block's hot-plug switches"},
    {"overrides", "[{buses, memory, memory_alignment, prefetchable, prefetchable_alignment}]: override records"},
    {"interface", "null: a NULL interface"},
};

std::vector<Member> with_forms(std::vector<Member> members) {
  members.insert(members.end(), kTableForms.begin(), kTableForms.end());
  return members;
}

DXE_HOST_STEP(StepKind{"hotplug.install_port_table", "installs a port protocol with its table",
                       prepare_install_port_table, with_forms({kProtocol, kHandle})});
DXE_HOST_STEP(StepKind{"hotplug.reinstall_port_table", "reinstalls a port protocol with a new table",
                       [](const Args& a) { return prepare_change_port_table(a, true); },
                       with_forms({kProtocol, kHandle})});
DXE_HOST_STEP(StepKind{"hotplug.uninstall_port_table",
                       "uninstalls a port protocol",
                       [](const Args& a) { return prepare_change_port_table(a, false); },
                       {kProtocol, kHandle}});
DXE_HOST_STEP(StepKind{"hotplug.write_physical",
                       "writes bytes into physical memory",
                       prepare_write_physical,
                       {{"address", "any 64-bit address"}, {"data", "the bytes"}}});
DXE_HOST_STEP(StepKind{"hotplug.clear_physical",
                       "makes a physical range read all ones",
                       prepare_clear_physical,
                       {{"address", "any 64-bit address"}, {"length", "bytes"}}});
DXE_HOST_STEP(StepKind{"hotplug.write_config",
                       "writes bytes into a function's configuration space",
                       prepare_write_config,
                       {{"pci", "BB:DD.F"},
                        {"root_bridge", "0 (default) or 1"},
                        {"offset", "0 to 0xFFF (default 0)"},
                        {"data", "the bytes"}}});

}  // namespace
}  // namespace dxe_host
