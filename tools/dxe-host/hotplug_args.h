// What the hot-plug steps and sections share: the forms a scenario gives a device
// path, a port protocol table or an event in, and the memory handed to the
// driver, which lives as long as the run.
//
//   "path": "PciRoot(0x0)/Pci(0x1C,0x0)" | {"bytes": BYTES} | {"root_hpc": N} | {"root_hpb": N} | null
//   port table: {"protocol": "processor_port" | "device7_port" | "attached_padding",
//                "table": BYTES | "blocks": [{"guid", "data"}] | "switches": [4 bytes]
//                | "overrides": [{"buses", "memory", "memory_alignment", "prefetchable",
//                                 "prefetchable_alignment"}] | "interface": null}
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "common/uefi/base.h"
#include "common/uefi/device_path.h"
#include "tools/dxe-host/registry.h"

namespace dxe_host::hotplug_args {

// A device path argument as read from a scenario.
struct PathArgument {
  enum class Form { kNull, kBytes, kRootHpc, kRootHpb } form = Form::kNull;
  std::vector<uint8_t> bytes;  // kBytes: the path as given (text forms are turned into bytes)
  uint64_t index = 0;          // kRootHpc / kRootHpb: entry of the last list a step asked for
};
PathArgument read_path(const Args& args, const std::string& key);
// The pointer to pass: bytes copied into run memory, or the very pointer of the
// list entry. Empty optional with *why when the list entry is not there.
std::optional<EFI_DEVICE_PATH_PROTOCOL*> path_pointer(Run& run, const PathArgument& path, std::string* why);

// Bytes that live as long as the run, at a stable address. The driver walks what
// it is given by the lengths and sizes inside it, so zero bytes follow the given
// ones, enough that no length or size field inside (at most 0xFFFF) leads out of
// the buffer: a short or malformed input is read as if zero-padded.
void* keep(Run& run, const std::vector<uint8_t>& bytes);

// The root hot-plug controller list a get_root_hpc_list step last saw.
struct RootHpcList {
  struct Entry {
    EFI_DEVICE_PATH_PROTOCOL* hpc;
    EFI_DEVICE_PATH_PROTOCOL* hpb;
  };
  bool seen = false;
  std::vector<Entry> entries;
};
RootHpcList& root_hpc_list(Run& run);

// A port protocol and its interface.
struct PortTable {
  std::string protocol;  // "processor_port", ...
  EFI_GUID guid;
  bool null_interface = false;
  std::vector<uint8_t> bytes;
};
PortTable read_port_table(const Args& table);
// Members a port table object may carry (besides those of the step holding it).
const std::vector<std::string>& port_table_members();
std::string describe_port_table(const PortTable& table);

// Text and bytes of a path the driver handed out, read no further than its pool
// block (paths outside the pool are not read).
json::Value path_json(Run& run, const EFI_DEVICE_PATH_PROTOCOL* path, std::string* text);

}  // namespace dxe_host::hotplug_args
