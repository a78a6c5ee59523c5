// What changed in a step, as every road sees it: variables, configuration tables,
// protocols, the hardware (port reads, interrupt flag), pool blocks and the calls
// the drivers made to the platform's services.
#include <map>
#include <set>
#include <tuple>

#include "sim/platform_protocols/platform_protocols.h"
#include "sim/text.h"
#include "tools/dxe-host/core/registry.h"

namespace dxe_host {
namespace {

constexpr size_t kShownBytes = 32;

std::string attribute_names(uint32_t a) {
  std::string out;
  auto add = [&](uint32_t bit, const char* name) {
    if (a & bit) out += (out.empty() ? "" : "+") + std::string(name);
  };
  add(EFI_VARIABLE_NON_VOLATILE, "NV");
  add(EFI_VARIABLE_BOOTSERVICE_ACCESS, "BS");
  add(EFI_VARIABLE_RUNTIME_ACCESS, "RT");
  add(EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, "AT");
  const uint32_t other = a & ~(EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                               EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS);
  if (other != 0 || out.empty()) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", other);
    out += (out.empty() ? "" : "+") + std::string(buffer);
  }
  return out;
}

std::string short_hex(const std::vector<uint8_t>& data) {
  std::string out;
  for (size_t i = 0; i < data.size() && i < kShownBytes; ++i) out += (i ? " " : "") + sim::hex(&data[i], 1);
  if (data.size() > kShownBytes) out += " ...";
  return out;
}

std::string variable_title(const std::u16string& name, const EFI_GUID& guid) {
  return sim::to_utf8(name) + " " + describe_guid(guid);
}

json::Value variable_json(const char* change, const std::u16string& name, const EFI_GUID& guid,
                          const sim::Variable* v) {
  json::Value o = json::Value::object();
  o.set("change", json::Value::string(change));
  o.set("name", json::Value::string(sim::to_utf8(name)));
  o.set("guid", json::Value::string(sim::guid_to_string(guid)));
  if (v != nullptr) {
    o.set("attributes", json::Value::number(v->attributes));
    o.set("size", json::Value::number(v->data.size()));
    o.set("data", json::Value::string(sim::hex(v->data.data(), v->data.size())));
  }
  return o;
}

// Reads only what the store says changed in the step, so a step costs the same
// however many variables the store holds.
class VariablesObserver : public Observer {
 public:
  void before(Run& run) override { run.platform().variables.begin_changes(); }
  void after(Run& run, ReportSection& out) override {
    const sim::Variables& variables = run.platform().variables;
    json::Value list = json::Value::array();
    // Added and changed first, then deleted, each in the store's order.
    for (const auto& [key, change] : variables.changes()) {
      const sim::Variable* now = variables.at(key);
      if (now == nullptr) continue;
      const char* what = !change.before                                                                     ? "added"
                         : change.before->attributes != now->attributes || change.before->data != now->data ? "changed"
                                                                                                            : nullptr;
      if (what == nullptr) continue;
      out.lines.push_back((change.before ? "~ " : "+ ") + variable_title(key.first, change.guid) + " " +
                          attribute_names(now->attributes) + ", " + std::to_string(now->data.size()) +
                          " bytes: " + short_hex(now->data));
      list.push(variable_json(what, key.first, change.guid, now));
    }
    for (const auto& [key, change] : variables.changes()) {
      if (!change.before || variables.at(key) != nullptr) continue;
      out.lines.push_back("- " + variable_title(key.first, change.guid));
      list.push(variable_json("deleted", key.first, change.guid, nullptr));
    }
    if (!list.empty()) out.value = std::move(list);
  }
};

class ConfigurationTablesObserver : public Observer {
 public:
  void before(Run& run) override { before_ = snapshot(run); }
  void after(Run& run, ReportSection& out) override {
    const auto now = snapshot(run);
    json::Value list = json::Value::array();
    auto add = [&](const char* sign, const char* change, const EFI_GUID& guid) {
      out.lines.push_back(std::string(sign) + " " + describe_guid(guid));
      json::Value o = json::Value::object();
      o.set("change", json::Value::string(change));
      o.set("guid", json::Value::string(sim::guid_to_string(guid)));
      list.push(std::move(o));
    };
    for (const auto& [key, entry] : now) {
      auto old = before_.find(key);
      if (old == before_.end()) {
        add("+", "installed", entry.first);
      } else if (old->second.second != entry.second) {
        add("~", "replaced", entry.first);
      }
    }
    for (const auto& [key, entry] : before_)
      if (!now.count(key)) add("-", "removed", entry.first);
    if (!list.empty()) out.value = std::move(list);
  }

 private:
  static std::map<std::string, std::pair<EFI_GUID, const void*>> snapshot(Run& run) {
    std::map<std::string, std::pair<EFI_GUID, const void*>> out;
    const EFI_SYSTEM_TABLE* st = run.platform().system_table();
    for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
      const EFI_CONFIGURATION_TABLE& t = st->ConfigurationTable[i];
      out[sim::guid_to_string(t.VendorGuid)] = {t.VendorGuid, t.VendorTable};
    }
    return out;
  }
  std::map<std::string, std::pair<EFI_GUID, const void*>> before_;
};

class ProtocolsObserver : public Observer {
 public:
  void before(Run& run) override { before_ = snapshot(run); }
  void after(Run& run, ReportSection& out) override {
    const auto now = snapshot(run);
    json::Value list = json::Value::array();
    auto add = [&](const char* sign, const char* change, const Key& key, const EFI_GUID& guid) {
      const std::string handle = "handle#" + std::to_string(std::get<0>(key));
      out.lines.push_back(std::string(sign) + " " + describe_guid(guid) + " on " + handle);
      json::Value o = json::Value::object();
      o.set("change", json::Value::string(change));
      o.set("guid", json::Value::string(sim::guid_to_string(guid)));
      o.set("handle", json::Value::string(handle));
      list.push(std::move(o));
    };
    for (const auto& [key, entry] : now) {
      auto old = before_.find(key);
      if (old == before_.end()) {
        add("+", "installed", key, entry.first);
      } else if (old->second.second != entry.second) {
        add("~", "reinstalled", key, entry.first);
      }
    }
    for (const auto& [key, entry] : before_)
      if (!now.count(key)) add("-", "uninstalled", key, entry.first);
    if (!list.empty()) out.value = std::move(list);
  }

 private:
  using Key = std::tuple<size_t, std::string>;  // handle number, GUID text
  static std::map<Key, std::pair<EFI_GUID, const void*>> snapshot(Run& run) {
    std::map<Key, std::pair<EFI_GUID, const void*>> out;
    const auto& handles = run.platform().protocols.all();
    for (size_t i = 0; i < handles.size(); ++i) {
      if (handles[i]->removed) continue;
      for (const sim::ProtocolEntry& p : handles[i]->protocols)
        out[{i + 1, sim::guid_to_string(p.guid)}] = {p.guid, p.interface};
    }
    return out;
  }
  std::map<Key, std::pair<EFI_GUID, const void*>> before_;
};

// Port reads and the interrupt flag: the settle delay's reads show here, the same
// natively and through the loader. (PAUSE and physical reads are not counted:
// loaded images execute them directly.)
class HardwareObserver : public Observer {
 public:
  void before(Run& run) override {
    const sim::Hardware& hw = run.platform().hardware;
    reads_ = hw.port_reads.size();
    changes_ = hw.interrupt_changes;
    interrupts_ = hw.interrupts;
  }
  void after(Run& run, ReportSection& out) override {
    const sim::Hardware& hw = run.platform().hardware;
    std::map<uint16_t, size_t> per_port;
    for (size_t i = reads_; i < hw.port_reads.size(); ++i) ++per_port[hw.port_reads[i]];
    json::Value o = json::Value::object();
    json::Value ports = json::Value::array();
    for (const auto& [port, count] : per_port) {
      char name[16];
      std::snprintf(name, sizeof name, "0x%04X", port);
      out.lines.push_back(std::string("port ") + name + " read " + std::to_string(count) + " times");
      json::Value p = json::Value::object();
      p.set("port", json::Value::number(port));
      p.set("reads", json::Value::number(count));
      ports.push(std::move(p));
    }
    if (!ports.empty()) o.set("port_reads", std::move(ports));
    const unsigned changes = hw.interrupt_changes - changes_;
    if (changes != 0 || hw.interrupts != interrupts_) {
      out.lines.push_back("interrupt flag set or cleared " + std::to_string(changes) + " times, now " +
                          (hw.interrupts ? "enabled" : "disabled"));
      o.set("interrupt_changes", json::Value::number(changes));
      o.set("interrupts_enabled", json::Value::boolean(hw.interrupts));
    }
    if (!o.empty()) out.value = std::move(o);
  }

 private:
  size_t reads_ = 0;
  unsigned changes_ = 0;
  bool interrupts_ = true;
};

class PoolObserver : public Observer {
 public:
  void before(Run& run) override {
    blocks_ = run.platform().pool.outstanding();
    bytes_ = run.platform().pool.outstanding_bytes();
  }
  void after(Run& run, ReportSection& out) override {
    const size_t blocks = run.platform().pool.outstanding();
    const size_t bytes = run.platform().pool.outstanding_bytes();
    if (blocks == blocks_ && bytes == bytes_) return;
    auto signed_text = [](size_t now, size_t then) {
      return now >= then ? "+" + std::to_string(now - then) : "-" + std::to_string(then - now);
    };
    out.lines.push_back(signed_text(blocks, blocks_) + " blocks, " + signed_text(bytes, bytes_) + " bytes (" +
                        std::to_string(blocks) + " blocks outstanding)");
    json::Value o = json::Value::object();
    o.set("outstanding_blocks", json::Value::number(blocks));
    o.set("outstanding_bytes", json::Value::number(bytes));
    o.set("blocks_before", json::Value::number(blocks_));
    o.set("bytes_before", json::Value::number(bytes_));
    out.value = std::move(o);
  }

 private:
  size_t blocks_ = 0;
  size_t bytes_ = 0;
};

// Reports made through the status code protocol of the "status_code" section.
class StatusCodesObserver : public Observer {
 public:
  void before(Run& run) override { seen_ = recorder(run).reports.size(); }
  void after(Run& run, ReportSection& out) override {
    const auto& reports = recorder(run).reports;
    json::Value list = json::Value::array();
    for (size_t i = seen_; i < reports.size(); ++i) {
      const sim::StatusCodeReport& r = reports[i];
      char line[96];
      std::snprintf(line, sizeof line, "type 0x%08X value 0x%08X instance %u caller ", r.type, r.value, r.instance);
      out.lines.push_back(line + describe_guid(r.caller) + (r.has_data ? ", with data" : ""));
      json::Value o = json::Value::object();
      o.set("type", json::Value::number(r.type));
      o.set("value", json::Value::number(r.value));
      o.set("instance", json::Value::number(r.instance));
      o.set("caller", json::Value::string(sim::guid_to_string(r.caller)));
      o.set("has_data", json::Value::boolean(r.has_data));
      list.push(std::move(o));
    }
    if (!list.empty()) out.value = std::move(list);
  }

 private:
  static sim::StatusCodeRecorder& recorder(Run& run) { return run.platform().extension<sim::StatusCodeRecorder>(); }
  size_t seen_ = 0;
};

class CallsObserver : public Observer {
 public:
  void before(Run& run) override { first_ = run.platform().calls.entries.size(); }
  void after(Run& run, ReportSection& out) override {
    const auto& entries = run.platform().calls.entries;
    json::Value list = json::Value::array();
    std::string last;
    size_t repeats = 0;
    auto flush = [&] {
      if (last.empty()) return;
      out.lines.push_back(repeats > 1 ? last + " (" + std::to_string(repeats) + " times)" : last);
    };
    for (size_t i = first_; i < entries.size(); ++i) {
      const sim::Call& c = entries[i];
      const std::string detail = name_pointers(run, c.detail);
      const std::string status = sim::status_name(c.status);
      const std::string line = c.service + (detail.empty() ? "" : " " + detail) + " -> " + status;
      if (line == last) {
        ++repeats;
      } else {
        flush();
        last = line;
        repeats = 1;
      }
      json::Value o = json::Value::object();
      o.set("service", json::Value::string(c.service));
      o.set("detail", json::Value::string(detail));
      o.set("status", json::Value::string(status));
      list.push(std::move(o));
    }
    flush();
    if (!list.empty()) out.value = std::move(list);
  }

 private:
  size_t first_ = 0;
};

template <typename T>
std::unique_ptr<Observer> make() {
  return std::make_unique<T>();
}

DXE_HOST_OBSERVER(ObserverKind{"variables", 10, make<VariablesObserver>});
DXE_HOST_OBSERVER(ObserverKind{"configuration tables", 20, make<ConfigurationTablesObserver>});
DXE_HOST_OBSERVER(ObserverKind{"protocols", 30, make<ProtocolsObserver>});
DXE_HOST_OBSERVER(ObserverKind{"status codes", 35, make<StatusCodesObserver>});
DXE_HOST_OBSERVER(ObserverKind{"hardware", 40, make<HardwareObserver>});
DXE_HOST_OBSERVER(ObserverKind{"pool", 45, make<PoolObserver>});
DXE_HOST_OBSERVER(ObserverKind{"calls", 90, make<CallsObserver>});

}  // namespace
}  // namespace dxe_host
