#include "tools/dxe-host/scenario/hotplug/hotplug_args.h"

#include <array>
#include <cstdio>
#include <deque>
#include <memory>

#include "common/device_path.h"
#include "common/uefi/pci.h"
#include "common/uefi/port_protocols.h"
#include "sim/path_text.h"
#include "sim/platform.h"
#include "sim/ports/ports.h"
#include "sim/text.h"

namespace dxe_host::hotplug_args {
namespace {

// Past any 16-bit length or size counted from a byte inside the given ones,
// plus the 4-byte header read there.
constexpr size_t kZeroTail = 0x10000 + 8;

// Copies of the bytes handed to the driver, alive as long as the run.
struct Kept {
  std::deque<std::unique_ptr<std::vector<uint8_t>>> copies;
};

struct KnownTable {
  const char* name;
  EFI_GUID guid;
};
const KnownTable kTables[] = {
    {"processor_port", port_protocol::kProcessorPortConfigGuid},
    {"device7_port", port_protocol::kDevice7PortConfigGuid},
    {"attached_padding", port_protocol::kAttachedControllerPaddingGuid},
};

uint8_t byte_of(const Args& a, const std::string& key) {
  const uint64_t v = a.u64_or(key, 0);
  if (v > 0xFF) a.fail_at(key, "must be 0 to 255");
  return static_cast<uint8_t>(v);
}

sim::ports::Override read_override(const Args& o) {
  sim::ports::Override r;
  r.bus_count = byte_of(o, "buses");
  r.memory_alignment = byte_of(o, "memory_alignment");
  const uint64_t memory = o.u64_or("memory", 0);
  const uint64_t prefetch = o.u64_or("prefetchable", 0);
  if (memory > 0xFFFF) o.fail_at("memory", "must fit 16 bits (MB)");
  if (prefetch > 0xFFFF) o.fail_at("prefetchable", "must fit 16 bits (MB)");
  r.memory_size = static_cast<uint16_t>(memory);
  r.prefetch_size = static_cast<uint16_t>(prefetch);
  r.prefetch_alignment = byte_of(o, "prefetchable_alignment");
  o.done();
  return r;
}

}  // namespace

void* keep(Run& run, const std::vector<uint8_t>& bytes) {
  auto& kept = run.state<Kept>().copies;
  auto copy = std::make_unique<std::vector<uint8_t>>(bytes);
  copy->resize(bytes.size() + kZeroTail, 0);
  kept.push_back(std::move(copy));
  return kept.back()->data();
}

const std::vector<std::string>& port_table_members() {
  static const std::vector<std::string> members = {"protocol", "table", "blocks", "switches", "overrides", "interface"};
  return members;
}

PortTable read_port_table_protocol(const Args& t) {
  PortTable table;
  table.protocol = t.string("protocol");
  for (const KnownTable& k : kTables) {
    if (table.protocol != k.name) continue;
    table.guid = k.guid;
    return table;
  }
  t.fail_at("protocol", "must be processor_port, device7_port or attached_padding");
}

PortTable read_port_table(const Args& t) {
  PortTable table = read_port_table_protocol(t);
  int forms = 0;
  for (const char* form : {"table", "blocks", "switches", "overrides", "interface"}) forms += t.has(form) ? 1 : 0;
  if (forms != 1) t.fail("needs exactly one of \"table\", \"blocks\", \"switches\", \"overrides\", \"interface\"");
  const bool block_table = table.protocol != "attached_padding";
  if (t.has("table")) {
    table.bytes = t.bytes("table");
  } else if (t.has("interface")) {
    if (!t.value("interface").is(json::Type::kNull)) t.fail_at("interface", "must be null (a NULL interface)");
    t.accept("interface");
    table.null_interface = true;
  } else if (t.has("blocks")) {
    if (!block_table) t.fail_at("blocks", "the attached controller padding table has no blocks");
    std::vector<sim::ports::Block> blocks;
    for (const Args& b : t.objects("blocks")) {
      blocks.push_back({b.guid("guid"), b.has("data") ? b.bytes("data") : std::vector<uint8_t>()});
      b.done();
      if (blocks.back().contents.size() > 0xFFFF - 24) b.fail_at("data", "does not fit a block");
    }
    table.bytes = sim::ports::config_block_table(blocks);
  } else if (t.has("switches")) {
    if (table.protocol != "processor_port") t.fail_at("switches", "belong to the processor_port table");
    const std::vector<uint8_t> s = t.bytes("switches");
    if (s.size() != 4) t.fail_at("switches", "must be 4 bytes, one per processor root port");
    table.bytes = sim::ports::config_block_table({sim::ports::processor_port_block({s[0], s[1], s[2], s[3]})});
  } else {
    if (table.protocol == "processor_port")
      t.fail_at("overrides", "belong to the device7_port or attached_padding table");
    const std::vector<Args> list = t.objects("overrides");
    const size_t room = table.protocol == "device7_port" ? 4 : 2;
    if (list.size() > room) t.fail_at("overrides", "the table holds " + std::to_string(room) + " records");
    if (table.protocol == "device7_port") {
      std::array<sim::ports::Override, 4> records{};
      for (size_t i = 0; i < list.size(); ++i) records[i] = read_override(list[i]);
      table.bytes = sim::ports::config_block_table({sim::ports::device7_padding_block(records)});
    } else {
      std::array<sim::ports::Override, 2> records{};
      for (size_t i = 0; i < list.size(); ++i) records[i] = read_override(list[i]);
      table.bytes = sim::ports::attached_padding_table(records);
    }
  }
  return table;
}

std::string describe_port_table(const PortTable& table) {
  if (table.null_interface) return table.protocol + " with a NULL interface";
  return table.protocol + " table of " + std::to_string(table.bytes.size()) + " bytes";
}

json::Value padding_json(const sim::pci::PaddingSummary& s) {
  json::Value v = json::Value::object();
  v.set("buses", json::Value::number(s.buses));
  v.set("memory", json::Value::number(s.memory));
  v.set("memory_alignment", json::Value::number(s.memory_alignment));
  v.set("prefetchable", json::Value::number(s.prefetch));
  v.set("prefetchable_alignment", json::Value::number(s.prefetch_alignment));
  v.set("prefetchable_granularity", json::Value::number(s.prefetch_granularity));
  v.set("io", json::Value::number(s.io));
  v.set("text", json::Value::string(sim::pci::describe(s)));
  return v;
}

json::Value path_json(Run& run, const EFI_DEVICE_PATH_PROTOCOL* path, std::string* text) {
  json::Value v = json::Value::object();
  if (path == nullptr) {
    *text = "NULL";
    return json::Value::null();
  }
  const sim::Pool::Block* block = run.platform().pool.find(path);
  if (block == nullptr) {
    *text = "(not a pool block: not read)";
    v.set("text", json::Value::null());
    return v;
  }
  const size_t size = device_path::size(path, block->size);
  *text = size == 0 ? "(invalid path)" : sim::path_text(path);
  v.set("text", size == 0 ? json::Value::null() : json::Value::string(*text));
  // The whole path as far as it is valid, or every byte of the block when it is not.
  v.set("bytes", json::Value::string(sim::hex(path, size != 0 ? size : block->size)));
  return v;
}

}  // namespace dxe_host::hotplug_args

namespace dxe_host::hotplug_args {

uint64_t PciFunction::config_address(uint64_t offset) const {
  return ::pci::config_address(root_bridge, bus, device, function, offset);
}

std::string PciFunction::text() const {
  char out[24];
  std::snprintf(out, sizeof out, "%s%02X:%02X.%X", root_bridge != 0 ? "1:" : "", bus, device, function);
  return out;
}

bool parse_pci_function(const std::string& text, PciFunction* out) {
  unsigned bus = 0, device = 0, function = 0;
  char tail = 0;
  if (text.size() != 7 || text[2] != ':' || text[5] != '.') return false;
  if (std::sscanf(text.c_str(), "%2x:%2x.%1x%c", &bus, &device, &function, &tail) != 3) return false;
  if (device > 31 || function > 7) return false;
  out->bus = static_cast<uint8_t>(bus);
  out->device = static_cast<uint8_t>(device);
  out->function = static_cast<uint8_t>(function);
  return true;
}

PciFunction read_pci_function(const Args& args, const std::string& key) {
  PciFunction f;
  if (!parse_pci_function(args.string(key), &f))
    args.fail_at(key, "must be BB:DD.F in hexadecimal (device to 1F, function to 7)");
  const uint64_t root_bridge = args.u64_or("root_bridge", 0);
  if (root_bridge > 1) args.fail_at("root_bridge", "must be 0 or 1 (windows at 0xC0000000 and 0xD0000000)");
  f.root_bridge = static_cast<uint8_t>(root_bridge);
  return f;
}

}  // namespace dxe_host::hotplug_args
