// The members of the PCI Hot Plug Init protocol, one step each, with every
// argument settable (NULL included) and every output reported:
//
//   {"do": "hotplug.get_root_hpc_list", "hpc_count": null, "hpc_list": null, "this": null}
//   {"do": "hotplug.initialize_root_hpc", "path": {"kept": "root_hpc.0"}, "address": "0x1C0000",
//    "event": "ready", "hpc_state": null}
//   {"do": "hotplug.get_resource_padding", "path": "PciRoot(0x0)/Pci(0x1C,0x0)", "address": "0x1C0000",
//    "hpc_state": null, "padding": null, "attributes": null, "free": true}
//
// An out-pointer given as null is passed as NULL; otherwise the step passes its
// own variable, preset to a value the driver does not write, and reports what the
// driver left there ("not written" when it kept the preset). Paths take every
// form of path_args.h; GetRootHpcList keeps each entry's paths for later steps
// as {"kept": "root_hpc.N"} (HpcDevicePath) and "root_hpc.N.hpb" (HpbDevicePath).
#include <cstdio>
#include <map>

#include "common/uefi/pci_hot_plug_init.h"
#include "sim/path_text.h"
#include "sim/pci/acpi_decode.h"
#include "sim/text.h"
#include "tools/dxe-host/core/path_args.h"
#include "tools/dxe-host/core/registry.h"
#include "tools/dxe-host/scenario/hotplug/hotplug_args.h"

namespace dxe_host {
namespace {

constexpr UINTN kCountPreset = ~UINTN{0};
constexpr EFI_HPC_STATE kStatePreset = 0xA5A5;
constexpr uint32_t kAttributesPreset = 0xA5A5A5A5;
// Never a pool block: an out-pointer the driver did not write.
EFI_HPC_LOCATION* const kListPreset = reinterpret_cast<EFI_HPC_LOCATION*>(uintptr_t{0x5A5A5A5A5A5A5A50});
void* const kPaddingPreset = reinterpret_cast<void*>(uintptr_t{0x5A5A5A5A5A5A5A50});
// Entries read from a list at most: the driver builds no more than 32.
constexpr UINTN kListReadLimit = 64;

std::string hex_number(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

// An out-pointer member: absent or true passes the step's variable, null passes NULL.
bool out_pointer(const Args& args, const std::string& key) {
  if (!args.has(key)) return true;
  const json::Value& v = args.value(key);
  args.accept(key);
  if (v.is(json::Type::kNull)) return false;
  if (v.is(json::Type::kBool) && v.as_bool()) return true;
  args.fail_at(key, "must be null (pass NULL) or true (pass a variable)");
}

struct Common {
  bool null_this = false;
  std::optional<uint64_t> expect_state;
};

Common read_common(const Args& args) {
  Common c;
  if (args.has("this")) {
    if (!args.value("this").is(json::Type::kNull)) args.fail_at("this", "must be null (This NULL)");
    args.accept("this");
    c.null_this = true;
  }
  if (args.has("expect_hpc_state")) c.expect_state = args.u64("expect_hpc_state");
  return c;
}

EFI_PCI_HOT_PLUG_INIT_PROTOCOL* published(Run& run) {
  return static_cast<EFI_PCI_HOT_PLUG_INIT_PROTOCOL*>(run.locate(EFI_PCI_HOT_PLUG_INIT_PROTOCOL_GUID));
}

// The path to pass, or the step's refusal when it names a path nobody kept.
std::optional<StepResult> resolve(Run& run, const PathArg& arg, EFI_DEVICE_PATH_PROTOCOL** path) {
  bool missing = false;
  *path = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(resolve_path(run, arg, &missing));
  if (!missing) return std::nullopt;
  return StepResult::text("refused").line("path: no step kept a path named \"" + arg.kept + "\"");
}

// The path passed: kept bytes end in zeros, list entries are the driver's own.
void report_path_argument(StepResult& r, const std::string& label, const std::string& json_key,
                          EFI_DEVICE_PATH_PROTOCOL* path) {
  const std::string text = path == nullptr ? "NULL" : sim::path_text(path);
  r.line(label + ": " + text);
  r.detail(json_key, path == nullptr ? json::Value::null() : json::Value::string(text));
}

void report_state(StepResult& r, bool passed, EFI_HPC_STATE state, const Common& c) {
  if (!passed) {
    r.line("HpcState: NULL pointer passed");
    return;
  }
  if (state == kStatePreset) {
    r.line("HpcState: not written");
    r.detail("hpc_state", json::Value::null());
  } else {
    r.line("HpcState: " + hex_number(state));
    r.detail("hpc_state", json::Value::number(state));
  }
  if (c.expect_state && (state == kStatePreset || *c.expect_state != state)) {
    r.failed = true;
    r.line("expected HpcState " + hex_number(*c.expect_state));
  }
}

// --- GetRootHpcList ------------------------------------------------------------

StepAction prepare_get_root_hpc_list(const Args& args) {
  const Common c = read_common(args);
  const bool pass_count = out_pointer(args, "hpc_count");
  const bool pass_list = out_pointer(args, "hpc_list");
  const std::string keep = args.string_or("keep", "root_hpc");
  const bool check = args.has("expect_root_hpcs");
  std::vector<std::string> expected;
  if (check) {
    for (const json::Value& v : args.array("expect_root_hpcs")) {
      if (!v.is(json::Type::kString)) args.fail_at("expect_root_hpcs", "must hold path texts");
      expected.push_back(v.text());
    }
  }
  args.done();
  return [=](Run& run) {
    EFI_PCI_HOT_PLUG_INIT_PROTOCOL* protocol = published(run);
    if (protocol == nullptr) return StepResult::not_built("no PCI Hot Plug Init protocol is published");
    UINTN count = kCountPreset;
    EFI_HPC_LOCATION* list = kListPreset;
    const EFI_STATUS status = protocol->GetRootHpcList(c.null_this ? nullptr : protocol, pass_count ? &count : nullptr,
                                                       pass_list ? &list : nullptr);
    StepResult r = StepResult::of_status(status);
    if (!pass_count) {
      r.line("HpcCount: NULL pointer passed");
    } else if (count == kCountPreset) {
      r.line("HpcCount: not written");
    } else {
      r.line("HpcCount: " + std::to_string(count));
      r.detail("hpc_count", json::Value::number(count));
    }
    std::vector<std::string> paths;
    if (!pass_list) {
      r.line("HpcList: NULL pointer passed");
    } else if (list == kListPreset) {
      r.line("HpcList: not written");
    } else if (list == nullptr) {
      r.line("HpcList: NULL");
      r.detail("hpc_list", json::Value::null());
    } else if (pass_count && count != kCountPreset) {
      json::Value entries = json::Value::array();
      const UINTN n = count < kListReadLimit ? count : kListReadLimit;
      for (UINTN i = 0; i < n; ++i) {
        std::string hpc_text, hpb_text;
        json::Value e = json::Value::object();
        e.set("hpc_device_path", hotplug_args::path_json(run, list[i].HpcDevicePath, &hpc_text));
        e.set("hpb_device_path", hotplug_args::path_json(run, list[i].HpbDevicePath, &hpb_text));
        const bool same = list[i].HpcDevicePath == list[i].HpbDevicePath;
        e.set("same_pointer", json::Value::boolean(same));
        entries.push(e);
        keep_path(run, keep + "." + std::to_string(i), list[i].HpcDevicePath);
        keep_path(run, keep + "." + std::to_string(i) + ".hpb", list[i].HpbDevicePath);
        paths.push_back(hpc_text);
        r.line("[" + std::to_string(i) + "] HpcDevicePath " + hpc_text +
               (same ? " (HpbDevicePath the same pointer)" : ", HpbDevicePath " + hpb_text));
      }
      if (n < count) r.line("(" + std::to_string(count - n) + " more entries not read)");
      r.detail("hpc_list", entries);
    }
    if (check && paths != expected) {
      r.failed = true;
      r.line("expected root hot-plug controllers differ");
    }
    return r;
  };
}

// --- InitializeRootHpc ---------------------------------------------------------

struct CountedEvents {
  std::map<std::string, EFI_EVENT> named;
};

void EFIAPI count_notify(EFI_EVENT, void*) {}

StepAction prepare_initialize_root_hpc(const Args& args) {
  const Common c = read_common(args);
  const PathArg path = read_path_arg(args, "path");
  const uint64_t address = args.u64("address");
  const bool pass_state = out_pointer(args, "hpc_state");
  std::string event_name;
  std::optional<uint64_t> event_value;
  if (args.has("event")) {
    const json::Value& v = args.value("event");
    if (v.is(json::Type::kString)) {
      event_name = v.text();
      if (event_name.empty()) args.fail_at("event", "names an event: must not be empty");
    } else if (v.is(json::Type::kObject)) {
      const Args raw = args.object("event");
      event_value = raw.u64("value");
      raw.done();
    } else if (!v.is(json::Type::kNull)) {
      args.fail_at("event", "must be an event name, {\"value\": n} (passed as it is) or null");
    }
    args.accept("event");
  }
  args.done();
  return [=](Run& run) {
    EFI_PCI_HOT_PLUG_INIT_PROTOCOL* protocol = published(run);
    if (protocol == nullptr) return StepResult::not_built("no PCI Hot Plug Init protocol is published");
    EFI_DEVICE_PATH_PROTOCOL* hpc_path = nullptr;
    if (const auto refused = resolve(run, path, &hpc_path)) return *refused;
    EFI_EVENT event = nullptr;
    if (!event_name.empty()) {
      // Named events are created on first use (a notify-signal event at
      // TPL_CALLBACK) and passed again by later steps naming them.
      CountedEvents& events = run.state<CountedEvents>();
      auto it = events.named.find(event_name);
      if (it == events.named.end()) {
        EFI_EVENT created = nullptr;
        const EFI_STATUS s =
            run.platform().events.create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, count_notify, nullptr, nullptr, &created);
        if (EFI_ERROR(s)) return StepResult::of_status(s).line("the event could not be created");
        it = events.named.emplace(event_name, created).first;
      }
      event = it->second;
    } else if (event_value) {
      event = reinterpret_cast<EFI_EVENT>(static_cast<uintptr_t>(*event_value));
    }
    const sim::Event* record = run.platform().events.find(event);
    const unsigned notified_before = record != nullptr ? record->notify_count : 0;
    EFI_HPC_STATE state = kStatePreset;
    const EFI_STATUS status = protocol->InitializeRootHpc(c.null_this ? nullptr : protocol, hpc_path, address, event,
                                                          pass_state ? &state : nullptr);
    StepResult r = StepResult::of_status(status);
    report_path_argument(r, "HpcDevicePath", "hpc_device_path", hpc_path);
    r.line("HpcPciAddress: " + hex_number(address));
    report_state(r, pass_state, state, c);
    if (record != nullptr) {
      const unsigned notified = record->notify_count - notified_before;
      r.line("Event " + describe_pointer(run, event) + " (\"" + event_name + "\"): notified " +
             std::to_string(notified) + " time" + (notified == 1 ? "" : "s"));
      r.detail("event_notified", json::Value::number(notified));
    } else {
      r.line(std::string("Event: ") +
             (event == nullptr ? "NULL"
                               : hex_number(reinterpret_cast<uintptr_t>(event)) + " (not an event of the platform)"));
    }
    return r;
  };
}

// --- GetResourcePadding --------------------------------------------------------

json::Value descriptor_json(const sim::pci::QwordDescriptor& d) {
  json::Value v = json::Value::object();
  v.set("resource_type", json::Value::number(d.resource_type));
  v.set("general_flags", json::Value::number(d.general_flags));
  v.set("type_specific_flags", json::Value::number(d.type_specific_flags));
  v.set("granularity", json::Value::number(d.granularity));
  v.set("range_minimum", json::Value::number(d.range_minimum));
  v.set("range_maximum", json::Value::number(d.range_maximum));
  v.set("translation_offset", json::Value::number(d.translation_offset));
  v.set("length", json::Value::number(d.length));
  return v;
}

std::string descriptor_line(const sim::pci::QwordDescriptor& d) {
  static const char* const kTypes[] = {"memory", "I/O", "bus numbers"};
  const std::string type = d.resource_type < 3 ? kTypes[d.resource_type] : "type " + std::to_string(d.resource_type);
  return "  " + type + ": flags " + hex_number(d.general_flags) + "/" + hex_number(d.type_specific_flags) +
         ", granularity " + std::to_string(d.granularity) + ", range " + hex_number(d.range_minimum) + "-" +
         hex_number(d.range_maximum) + ", translation " + hex_number(d.translation_offset) + ", length " +
         hex_number(d.length);
}

// The padding buffer the driver handed out: all its bytes, decoded beside them.
void report_padding(StepResult& r, Run& run, void* padding, const std::optional<std::string>& expected) {
  if (padding == kPaddingPreset) {
    r.line("Padding: not written");
    return;
  }
  if (padding == nullptr) {
    r.line("Padding: NULL");
    r.detail("padding", json::Value::null());
    return;
  }
  const sim::Pool::Block* block = run.platform().pool.find(padding);
  if (block == nullptr) {
    r.line("Padding: not a pool block (not read)");
    r.failed = true;
    return;
  }
  const auto* bytes = static_cast<const uint8_t*>(padding);
  const sim::pci::DecodedPadding decoded = sim::pci::decode_padding(bytes, block->size);
  r.line("Padding: " + std::to_string(block->size) + "-byte pool block" +
         (decoded.ok ? ", " + sim::pci::describe(sim::pci::summarize(decoded)) : ", not decodable: " + decoded.error));
  for (const sim::pci::QwordDescriptor& d : decoded.descriptors) r.line(descriptor_line(d));
  constexpr size_t kRow = 46;  // one descriptor a row
  for (size_t at = 0; at < block->size; at += kRow)
    r.line("  " + sim::hex(bytes + at, block->size - at < kRow ? block->size - at : kRow));
  json::Value v = json::Value::object();
  v.set("size", json::Value::number(block->size));
  v.set("bytes", json::Value::string(sim::hex(bytes, block->size)));
  json::Value list = json::Value::array();
  for (const sim::pci::QwordDescriptor& d : decoded.descriptors) list.push(descriptor_json(d));
  v.set("descriptors", list);
  v.set("decoded",
        decoded.ok ? json::Value::string(sim::pci::describe(sim::pci::summarize(decoded))) : json::Value::null());
  // The same padding as numbers, in the form of the enumeration steps.
  v.set("values", decoded.ok ? hotplug_args::padding_json(sim::pci::summarize(decoded)) : json::Value::null());
  if (!decoded.ok) v.set("decode_error", json::Value::string(decoded.error));
  r.detail("padding", v);
  if (expected && (!decoded.ok || sim::pci::describe(sim::pci::summarize(decoded)) != *expected)) {
    r.failed = true;
    r.line("expected padding " + *expected);
  }
}

StepAction prepare_get_resource_padding(const Args& args) {
  const Common c = read_common(args);
  const PathArg path = read_path_arg(args, "path");
  const uint64_t address = args.u64("address");
  const bool pass_state = out_pointer(args, "hpc_state");
  const bool pass_padding = out_pointer(args, "padding");
  const bool pass_attributes = out_pointer(args, "attributes");
  const bool free_buffer = args.boolean_or("free", true);
  std::optional<std::string> expected_padding;
  if (args.has("expect_padding")) expected_padding = args.string("expect_padding");
  std::optional<uint64_t> expected_attributes;
  if (args.has("expect_attributes")) expected_attributes = args.u64("expect_attributes");
  args.done();
  return [=](Run& run) {
    EFI_PCI_HOT_PLUG_INIT_PROTOCOL* protocol = published(run);
    if (protocol == nullptr) return StepResult::not_built("no PCI Hot Plug Init protocol is published");
    EFI_DEVICE_PATH_PROTOCOL* hpc_path = nullptr;
    if (const auto refused = resolve(run, path, &hpc_path)) return *refused;
    EFI_HPC_STATE state = kStatePreset;
    void* padding = kPaddingPreset;
    auto attributes = static_cast<EFI_HPC_PADDING_ATTRIBUTES>(kAttributesPreset);
    const EFI_STATUS status =
        protocol->GetResourcePadding(c.null_this ? nullptr : protocol, hpc_path, address, pass_state ? &state : nullptr,
                                     pass_padding ? &padding : nullptr, pass_attributes ? &attributes : nullptr);
    StepResult r = StepResult::of_status(status);
    report_path_argument(r, "HpcDevicePath", "hpc_device_path", hpc_path);
    r.line("HpcPciAddress: " + hex_number(address));
    report_state(r, pass_state, state, c);
    if (!pass_attributes) {
      r.line("Attributes: NULL pointer passed");
    } else if (attributes == kAttributesPreset) {
      r.line("Attributes: not written");
    } else {
      const uint32_t a = attributes;
      r.line("Attributes: " + std::to_string(a) +
             (a == EfiPaddingPciBus          ? " (EfiPaddingPciBus)"
              : a == EfiPaddingPciRootBridge ? " (EfiPaddingPciRootBridge)"
                                             : ""));
      r.detail("attributes", json::Value::number(a));
    }
    if (expected_attributes && (attributes == kAttributesPreset || *expected_attributes != attributes)) {
      r.failed = true;
      r.line("expected Attributes " + std::to_string(*expected_attributes));
    }
    if (pass_padding) {
      report_padding(r, run, padding, expected_padding);
      // The caller owns the buffer: the PCI bus driver frees it after reading.
      if (free_buffer && padding != kPaddingPreset && padding != nullptr &&
          run.platform().pool.find(padding) != nullptr)
        run.platform().boot_services()->FreePool(padding);
    } else {
      r.line("Padding: NULL pointer passed");
      if (expected_padding) {
        r.failed = true;
        r.line("expected padding " + *expected_padding);
      }
    }
    return r;
  };
}

const Member kThis{"this", "null: This NULL (default: the published protocol)"};
const Member kPath{"path", "HpcDevicePath: text, nodes, {\"bytes\": ...}, {\"kept\": \"root_hpc.N\"} or null"};
const Member kAddress{"address", "HpcPciAddress, any 64-bit value"};
const Member kState{"hpc_state", "null: HpcState NULL"};
const Member kExpectState{"expect_hpc_state", "the HpcState the call must leave"};

DXE_HOST_STEP(StepKind{
    "hotplug.get_root_hpc_list",
    "GetRootHpcList: HpcCount and every HpcList entry's paths (text and bytes), kept for later steps",
    prepare_get_root_hpc_list,
    {kThis,
     {"hpc_count", "null: HpcCount NULL"},
     {"hpc_list", "null: HpcList NULL"},
     {"keep", "name the entries are kept under (default root_hpc: root_hpc.N, root_hpc.N.hpb)"},
     {"expect_root_hpcs", "the HpcDevicePath texts the list must hold, in order"}}});
DXE_HOST_STEP(StepKind{"hotplug.initialize_root_hpc",
                       "InitializeRootHpc with any path, address and event; reports HpcState and the event's "
                       "notifications",
                       prepare_initialize_root_hpc,
                       {kThis,
                        kPath,
                        kAddress,
                        {"event",
                         "a name (a notify-signal event made on first use), {\"value\": n} passed as it is, "
                         "or null (default)"},
                        kState,
                        kExpectState}});
DXE_HOST_STEP(StepKind{"hotplug.get_resource_padding",
                       "GetResourcePadding with any path and address; reports HpcState, Attributes and every byte of "
                       "the padding buffer beside its descriptors",
                       prepare_get_resource_padding,
                       {kThis,
                        kPath,
                        kAddress,
                        kState,
                        {"padding", "null: Padding NULL"},
                        {"attributes", "null: Attributes NULL"},
                        {"free", "false: keep the buffer (default: freed, as the PCI bus driver does)"},
                        {"expect_padding", "\"buses B, mem M MB, pref P MB, io I KB\" the buffer must decode to"},
                        kExpectState,
                        {"expect_attributes", "the Attributes the call must leave"}}});

}  // namespace
}  // namespace dxe_host
