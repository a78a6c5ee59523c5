// What the hot-plug steps and sections share: the form a scenario gives a port
// protocol table in, and the memory handed to the driver, which lives as long as
// the run. (Device paths are read as every step reads them: path_args.h.)
//
//   port table: {"protocol": "processor_port" | "device7_port" | "attached_padding",
//                "table": BYTES | "blocks": [{"guid", "data"}] | "switches": [4 bytes]
//                | "overrides": [{"buses", "memory", "memory_alignment", "prefetchable",
//                                 "prefetchable_alignment"}] | "interface": null}
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/uefi/base.h"
#include "common/uefi/device_path.h"
#include "sim/pci/acpi_decode.h"
#include "tools/dxe-host/core/registry.h"

namespace dxe_host::hotplug_args {

// Bytes that live as long as the run, at a stable address. The driver walks what
// it is given by the lengths and sizes inside it, so zero bytes follow the given
// ones, enough that no length or size field inside (at most 0xFFFF) leads out of
// the buffer: a short or malformed input is read as if zero-padded.
void* keep(Run& run, const std::vector<uint8_t>& bytes);

// A port protocol and its interface.
struct PortTable {
  std::string protocol;  // "processor_port", ...
  EFI_GUID guid;
  bool null_interface = false;
  std::vector<uint8_t> bytes;
};
PortTable read_port_table(const Args& table);
// The protocol member alone (for steps that act on an installed table).
PortTable read_port_table_protocol(const Args& table);
// Members a port table object may carry (besides those of the step holding it).
const std::vector<std::string>& port_table_members();
std::string describe_port_table(const PortTable& table);

// The padding a decoded buffer asks for, as every hot-plug step reports it in
// JSON: numbers (buses; memory, prefetchable and I/O in bytes; alignments as
// range maxima; the prefetchable granularity in bits) and the text form.
json::Value padding_json(const sim::pci::PaddingSummary& s);

// Text and bytes of a path the driver handed out, read no further than its pool
// block (paths outside the pool are not read).
json::Value path_json(Run& run, const EFI_DEVICE_PATH_PROTOCOL* path, std::string* text);

}  // namespace dxe_host::hotplug_args

namespace dxe_host::hotplug_args {

// A PCI function named as lspci does, "BB:DD.F" (hexadecimal), with "root_bridge"
// 0 or 1 beside it: its configuration space address.
struct PciFunction {
  uint8_t root_bridge = 0;
  uint8_t bus = 0;
  uint8_t device = 0;
  uint8_t function = 0;
  uint64_t config_address(uint64_t offset = 0) const;
  std::string text() const;  // "[1:]BB:DD.F"
};
bool parse_pci_function(const std::string& text, PciFunction* out);
PciFunction read_pci_function(const Args& args, const std::string& key);

}  // namespace dxe_host::hotplug_args
