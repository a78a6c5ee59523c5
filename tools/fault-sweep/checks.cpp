#include "tools/fault-sweep/checks.h"

#include <algorithm>
#include <cstring>

#include "common/uefi/fv_descriptor_table.h"
#include "common/uefi/image_execution_info.h"
#include "common/uefi/signature.h"
#include "sim/image_execution_table.h"
#include "sim/text.h"

// The bounds of this program's data and bss, where the linked drivers keep
// their module state (defined by the linker).
extern "C" char __data_start[];
extern "C" char _end[];

namespace fault_sweep {
namespace {

using dxe_host::json::Value;

// An option belongs to another owner when its description is anything but this text, an unreadable
// description included.
constexpr char kOurDescription[] = "QuillonBoot";
const char* const kOptionPrefixes[] = {"Boot", "Driver", "SysPrep", "PlatformRecovery"};
const char* const kOrders[] = {"BootOrder", "DriverOrder", "SysPrepOrder"};

uint16_t u16_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint64_t u64_at(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Upper case only, so "Boot000a" does not count as a load option.
bool is_hex4(const std::string& s) {
  if (s.size() != 4) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// "SysPrep" for "SysPrep0003", "" for a name that is no load option's.
std::string option_prefix(const std::string& name) {
  for (const char* prefix : kOptionPrefixes) {
    const std::string p = prefix;
    // The exact length and the hex test keep similar names out: "BootOrder" is one character too
    // long, and "BootNext" has the right length but "Next" is not hexadecimal.
    if (name.size() == p.size() + 4 && name.compare(0, p.size(), p) == 0 && is_hex4(name.substr(p.size()))) return p;
  }
  return "";
}

bool is_order(const std::string& name) {
  for (const char* order : kOrders)
    if (name == order) return true;
  return false;
}

// The option's description, or "" when it has none that can be read.
std::string description_of(const std::vector<uint8_t>& data) {
  std::u16string text;
  // The description starts at byte 6, after 4 bytes of attributes and 2 of FilePathListLength.
  // Text that reaches the end of the data without a NUL yields no description.
  for (size_t at = 6; at + 1 < data.size(); at += 2) {
    const char16_t c = static_cast<char16_t>(data[at] | (data[at + 1] << 8));
    if (c == 0) return sim::to_utf8(text);
    text.push_back(c);
  }
  return "";
}

struct LoadVariable {
  std::string name;
  std::vector<uint8_t> data;
};

// Copies the load options and order variables out of the store, so callers may move the data from
// the result without touching the platform.
std::vector<LoadVariable> load_variables(dxe_host::Run& run) {
  std::vector<LoadVariable> out;
  for (const auto& e : run.platform().variables.entries()) {
    if (!guid_equal(e.guid, EFI_GLOBAL_VARIABLE)) continue;
    const std::string name = sim::to_utf8(e.name);
    if (!option_prefix(name).empty() || is_order(name)) out.push_back(LoadVariable{name, e.value.data});
  }
  return out;
}

StepFacts facts_of(dxe_host::Run& run, const dxe_host::StepReport& step) {
  StepFacts f;
  f.number = step.number;
  f.kind = step.kind;
  // A step that reports no status keeps an empty string, which the comparison in after_step passes
  // over.
  if (step.status) f.status = sim::status_name(*step.status);
  const std::vector<LoadVariable> vars = load_variables(run);
  // This pass must finish first: the order pass below looks options up in f.others.
  for (const LoadVariable& v : vars)
    if (!option_prefix(v.name).empty() && description_of(v.data) != kOurDescription)
      f.others[v.name] = sim::hex(v.data.data(), v.data.size());
  for (const LoadVariable& v : vars) {
    if (!is_order(v.name)) continue;
    const std::string prefix = v.name.substr(0, v.name.size() - 5);  // "SysPrepOrder" -> "SysPrep"
    // Each entry is a little-endian 16-bit option number, and an odd last byte is ignored here. In
    // "SysPrepOrder" the bytes 03 00 become "0003" and are recorded as "SysPrepOrder:0003" if
    // SysPrep0003 is another owner's option. Positions are not recorded, so a mere reordering is
    // no loss.
    for (size_t at = 0; at + 1 < v.data.size(); at += 2) {
      char number[8];
      // Upper-case hex padded to four digits, to match the spelling that is_hex4 accepts in names.
      std::snprintf(number, sizeof number, "%04X", v.data[at] | (v.data[at + 1] << 8));
      if (f.others.count(prefix + number)) f.other_order_entries.insert(v.name + ":" + number);
    }
  }
  return f;
}

// A published table in a live pool block, readable from its own sizes without
// leaving the block.
std::string table_problem(const sim::Pool& pool, const EFI_GUID& guid, const void* table) {
  if (table == nullptr) return "";
  if (!pool.contains(table, 1)) return "does not point at a live pool block";
  size_t room = 0;
  for (const auto& [address, block] : pool.blocks()) {
    const auto* start = static_cast<const uint8_t*>(address);
    const auto* at = static_cast<const uint8_t*>(table);
    if (at >= start && at < start + block.size) room = static_cast<size_t>(start + block.size - at);
  }
  const auto* bytes = static_cast<const uint8_t*>(table);
  if (guid_equal(guid, EFI_IMAGE_SECURITY_DATABASE_GUID)) {
    if (room < 8) return "an image execution table shorter than its count";
    const uint64_t count = u64_at(bytes);
    if (sim::parse_image_execution_table(bytes, room).size() != count)
      return "an image execution table whose " + std::to_string(count) + " entries do not fit its block";
  } else if (guid_equal(guid, AUTHORIZING_DB_ENTRY_TABLE_GUID)) {
    if (room < 8) return "an authorizing db entry table shorter than 8 bytes";
  } else if (guid_equal(guid, fv_descriptor::kTableGuid)) {
    if (room < 40) return "a descriptor table shorter than its 40-byte header";
    const uint16_t length = u16_at(bytes + 2);
    if (u16_at(bytes) != 4 || length < 40 || length > room)
      return "a descriptor table whose record length " + std::to_string(length) + " does not fit its block";
  }
  return "";
}

Value strings(const std::vector<std::string>& list) {
  Value out = Value::array();
  for (const std::string& text : list) out.push(Value::string(text));
  return out;
}

}  // namespace

std::vector<std::string> unreachable_blocks(dxe_host::Run& run) {
  sim::Platform& p = run.platform();
  struct Block {
    uintptr_t start;
    size_t size;
    sim::Pool::Block info;
    bool marked;
  };
  std::vector<Block> blocks;
  for (const auto& [address, info] : p.pool.blocks())
    blocks.push_back(Block{reinterpret_cast<uintptr_t>(address), info.size, info, false});
  std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.start < b.start; });
  std::vector<size_t> work;
  const uintptr_t lowest = blocks.empty() ? 1 : blocks.front().start;
  const uintptr_t highest = blocks.empty() ? 0 : blocks.back().start + blocks.back().size + 1;
  auto mark = [&](uintptr_t value) {
    if (value < lowest || value >= highest) return;  // most words: cheap to pass over
    auto it =
        std::upper_bound(blocks.begin(), blocks.end(), value, [](uintptr_t v, const Block& b) { return v < b.start; });
    if (it == blocks.begin()) return;
    --it;
    if (value >= it->start + (it->size == 0 ? 1 : it->size) || it->marked) return;
    it->marked = true;
    work.push_back(static_cast<size_t>(it - blocks.begin()));
  };
  auto scan = [&](const uint8_t* from, size_t size) {
    for (size_t at = 0; at + sizeof(uintptr_t) <= size; at += alignof(uintptr_t)) {
      uintptr_t word;
      std::memcpy(&word, from + at, sizeof word);
      mark(word);
    }
  };
  // Roots: the module state of the drivers (this program's data for the linked
  // drivers, each loaded image's memory), and what the platform holds for them.
  const auto* data = reinterpret_cast<const uint8_t*>(__data_start);
  scan(data, static_cast<size_t>(reinterpret_cast<const uint8_t*>(_end) - data));
  for (const dxe_host::StartedDriver& d : run.drivers())
    if (d.image != nullptr) scan(d.image->base(), d.image->size());
  const EFI_SYSTEM_TABLE* st = p.system_table();
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i)
    mark(reinterpret_cast<uintptr_t>(st->ConfigurationTable[i].VendorTable));
  for (const auto& handle : p.protocols.all())
    for (const sim::ProtocolEntry& e : handle->protocols) mark(reinterpret_cast<uintptr_t>(e.interface));
  for (const auto& event : p.events.all()) mark(reinterpret_cast<uintptr_t>(event->context));
  while (!work.empty()) {
    const Block b = blocks[work.back()];
    work.pop_back();
    scan(reinterpret_cast<const uint8_t*>(b.start), b.size);
  }
  std::vector<std::string> out;
  for (const Block& b : blocks)
    if (!b.marked)
      out.push_back("#" + std::to_string(b.info.serial) + " (" + std::to_string(b.size) + " bytes, type " +
                    std::to_string(b.info.type) + ")");
  return out;
}

std::string load_option_problem(const std::vector<uint8_t>& data) {
  // The least possible is 4 bytes of attributes, 2 of FilePathListLength and 2 for the NUL of an
  // empty description.
  if (data.size() < 8) return "shorter than an EFI_LOAD_OPTION";
  const size_t path_length = static_cast<size_t>(data[4] | (data[5] << 8));
  size_t at = 6;
  while (at + 1 < data.size() && (data[at] | data[at + 1]) != 0) at += 2;
  if (at + 1 >= data.size()) return "its description has no NUL inside the variable";
  at += 2;
  // At least 4 because an end node alone takes that much. The subtraction cannot wrap, since the
  // NUL just passed lay wholly inside the data. A one-letter description puts the path list at 10,
  // so a length of 4 needs at least 14 bytes of data.
  if (path_length < 4 || path_length > data.size() - at)
    return "its FilePathListLength " + std::to_string(path_length) + " does not fit";
  const size_t end = at + path_length;
  size_t node = at;
  while (node + 4 <= end) {
    const size_t length = static_cast<size_t>(data[node + 2] | (data[node + 3] << 8));
    // A length below 4 could not cover the node's own header, and 0 would keep the walk on the
    // same node forever.
    if (length < 4 || length > end - node) return "a device path node runs past FilePathListLength";
    // 7F FF is the end of the whole device path, and it must finish exactly where
    // FilePathListLength says. Bytes after that are the option's optional data and are not
    // examined.
    if (data[node] == 0x7F && data[node + 1] == 0xFF) {
      if (node + length != end) return "the file path list ends before FilePathListLength";
      return "";
    }
    node += length;
  }
  return "the file path list has no end node";
}

// Null means either that there is no baseline or that it never reached this step; callers treat
// both cases alike.
const StepFacts* Watcher::baseline_step(unsigned number) const {
  if (baseline_ == nullptr) return nullptr;
  for (const StepFacts& s : baseline_->steps)
    if (s.number == number) return &s;
  return nullptr;
}

// Marks existing calls as seen and remembers the current values, so that what the set-up did is
// not blamed on the first step.
void Watcher::start(dxe_host::Run& run) {
  calls_seen_ = run.platform().calls.entries.size();
  for (LoadVariable& v : load_variables(run)) last_values_[v.name] = std::move(v.data);
}

void Watcher::check_tables(dxe_host::Run& run, unsigned step) {
  const auto& calls = run.platform().calls.entries;
  // The cursor resumes where the last step stopped, so each call is looked at once. The set of
  // published GUIDs only grows, so a table from an early step is checked again after each later
  // one, which catches its block being freed afterwards.
  for (; calls_seen_ < calls.size(); ++calls_seen_)
    if (calls[calls_seen_].service == "InstallConfigurationTable" && calls[calls_seen_].status == EFI_SUCCESS)
      driver_tables_.insert(calls[calls_seen_].detail);
  const EFI_SYSTEM_TABLE* st = run.platform().system_table();
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
    const EFI_CONFIGURATION_TABLE& t = st->ConfigurationTable[i];
    const std::string guid = sim::guid_to_string(t.VendorGuid);
    // Only what a driver published: the platform's own tables (the HOB list, the
    // set-up's) are not pool blocks.
    if (!driver_tables_.count(guid)) continue;
    const std::string problem = table_problem(run.platform().pool, t.VendorGuid, t.VendorTable);
    if (!problem.empty())
      violations_.push_back("step " + std::to_string(step) + ": table " + dxe_host::describe_guid(t.VendorGuid) + " " +
                            problem);
  }
}

void Watcher::check_options(dxe_host::Run& run, const StepFacts& now) {
  const std::string at = "step " + std::to_string(now.number) + ": ";
  // Written in this step: every load option well formed, every order whole entries.
  for (LoadVariable& v : load_variables(run)) {
    auto last = last_values_.find(v.name);
    if (last == last_values_.end() || last->second != v.data) {
      const std::string problem =
          is_order(v.name) ? (v.data.size() % 2 ? "an odd size" : "") : load_option_problem(v.data);
      if (!problem.empty()) violations_.push_back(at + "malformed " + v.name + " written: " + problem);
    }
    last_values_[v.name] = std::move(v.data);
  }
  for (auto it = last_values_.begin(); it != last_values_.end();) {
    bool present = false;
    for (const auto& e : run.platform().variables.entries())
      present = present || (guid_equal(e.guid, EFI_GLOBAL_VARIABLE) && sim::to_utf8(e.name) == it->first);
    it = present ? std::next(it) : last_values_.erase(it);
  }
  // Another owner's options and order entries that the fault-free run still has.
  // A GetVariable answering EFI_NOT_FOUND is the store saying the variable is
  // missing: an option it named, or every entry of an order it named, may go.
  const StepFacts* base = baseline_step(now.number);
  if (base == nullptr) return;
  std::set<std::string> said_missing;
  for (const sim::FiredFault& f : run.platform().faults.fired())
    if (f.point == sim::FaultPoint::kGetVariable && f.status == EFI_NOT_FOUND)
      said_missing.insert(f.detail.substr(0, f.detail.find(' ')));
  for (const auto& [name, data] : base->others) {
    auto mine = now.others.find(name);
    if (mine == now.others.end()) {
      if (said_missing.count(name)) continue;
      violations_.push_back(at + "load option " + name + " of another owner lost");
    } else if (mine->second != data) {
      violations_.push_back(at + "load option " + name + " of another owner changed");
    }
  }
  for (const std::string& entry : base->other_order_entries) {
    if (now.other_order_entries.count(entry)) continue;
    const std::string order = entry.substr(0, entry.find(':'));
    const std::string option = order.substr(0, order.size() - 5) + entry.substr(entry.find(':') + 1);
    if (said_missing.count(order) || said_missing.count(option)) continue;
    violations_.push_back(at + "order entry " + entry + " of another owner's option lost");
  }
}

void Watcher::after_step(dxe_host::Run& run, const dxe_host::StepReport& step, bool fault_fired) {
  StepFacts now = facts_of(run, step);
  check_tables(run, step.number);
  check_options(run, now);
  const StepFacts* base = baseline_step(step.number);
  const bool guards = step.kind.rfind("security.", 0) == 0 || step.kind.rfind("secure_boot.", 0) == 0;
  if (base != nullptr && guards && !base->status.empty() && base->status != "EFI_SUCCESS" &&
      now.status == "EFI_SUCCESS")
    flips_.push_back("step " + std::to_string(step.number) + " (" + step.kind + "): " + base->status +
                     " in the fault-free run, EFI_SUCCESS here");
  // The pool is scanned where a leak would show: every step of the fault-free
  // run, the step that met the failure and the last step of the others.
  const bool last = run.stopped() || step.number == last_step_;
  if (base == nullptr || fault_fired || last) now.unreachable = unreachable_blocks(run);
  // A block whose FreePool was made to fail stays allocated by the platform's
  // doing, not the driver's.
  for (const sim::FiredFault& f : run.platform().faults.fired()) {
    if (f.point != sim::FaultPoint::kFreePool || f.detail.rfind("block #", 0) != 0) continue;
    const std::string serial = f.detail.substr(6) + " ";
    now.unreachable.erase(std::remove_if(now.unreachable.begin(), now.unreachable.end(),
                                         [&](const std::string& b) { return b.rfind(serial, 0) == 0; }),
                          now.unreachable.end());
  }
  // The fault-free run itself must leak nothing; a run with a failure nothing
  // beyond what that run leaves unreachable at the same step.
  const size_t kept = base != nullptr ? base->unreachable.size() : 0;
  if (now.unreachable.size() > kept)
    for (const std::string& block : now.unreachable)
      violations_.push_back("step " + std::to_string(step.number) + ": leaked pool block " + block +
                            (fault_fired ? " (the step that met the failure)" : ""));
  facts_.steps.push_back(std::move(now));
}

// Writes every member of each step, even when empty, because facts_from_json relies on finding
// them all.
Value facts_to_json(const RunFacts& facts) {
  Value steps = Value::array();
  for (const StepFacts& s : facts.steps) {
    Value o = Value::object();
    o.set("number", Value::number(s.number));
    o.set("kind", Value::string(s.kind));
    o.set("status", Value::string(s.status));
    Value others = Value::object();
    for (const auto& [name, data] : s.others) others.set(name, Value::string(data));
    o.set("others", std::move(others));
    Value entries = Value::array();
    for (const std::string& e : s.other_order_entries) entries.push(Value::string(e));
    o.set("order_entries", std::move(entries));
    o.set("unreachable", strings(s.unreachable));
    steps.push(std::move(o));
  }
  Value out = Value::object();
  out.set("steps", std::move(steps));
  return out;
}

RunFacts facts_from_json(const Value& value) {
  RunFacts facts;
  // A value without "steps" gives empty facts. Inside a step, though, each member is dereferenced
  // without a test, so the steps must have the shape facts_to_json writes.
  if (const Value* steps = value.find("steps")) {
    for (const Value& o : steps->items()) {
      StepFacts s;
      s.number = static_cast<unsigned>(o.find("number")->as_u64().value_or(0));
      s.kind = o.find("kind")->text();
      s.status = o.find("status")->text();
      for (const auto& [name, data] : o.find("others")->members()) s.others[name] = data.text();
      for (const Value& e : o.find("order_entries")->items()) s.other_order_entries.insert(e.text());
      for (const Value& b : o.find("unreachable")->items()) s.unreachable.push_back(b.text());
      facts.steps.push_back(std::move(s));
    }
  }
  return facts;
}

}  // namespace fault_sweep
