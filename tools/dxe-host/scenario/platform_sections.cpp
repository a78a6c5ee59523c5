// The platform set-up every scenario may use: variables, HOBs, configuration
// tables, populated physical memory, the PM timer, the interrupt flag and the
// system table revision. Areas add their own sections (PCI topology, firmware
// volumes, devices, platform protocols) in their own files.
#include <memory>

#include "sim/platform_protocols/platform_protocols.h"
#include "sim/text.h"
#include "tools/dxe-host/core/registry.h"

namespace dxe_host {
namespace {

struct VariableSetting {
  std::u16string name;
  EFI_GUID guid;
  uint32_t attributes;
  std::vector<uint8_t> data;
};

PlatformAction prepare_variables(const Args& platform) {
  std::vector<VariableSetting> list;
  for (const Args& v : platform.objects("variables")) {
    VariableSetting s;
    s.name = v.u16("name");
    if (s.name.empty()) v.fail_at("name", "is empty");
    s.guid = v.has("guid") ? v.guid("guid") : EFI_GLOBAL_VARIABLE;
    s.attributes = v.attributes("attributes");
    s.data = v.bytes("data");
    v.done();
    list.push_back(std::move(s));
  }
  return [list](Run& run) {
    for (const VariableSetting& s : list) run.platform().variables.put(s.name, s.guid, s.attributes, s.data);
  };
}

PlatformAction prepare_variables_from(const Args& platform) {
  const std::string folder = platform.path("variables_from");
  // Read now, so a bad folder stops the scenario before it runs.
  sim::Variables probe;
  std::string error;
  if (!probe.load_directory(folder, &error)) platform.fail_at("variables_from", "cannot be loaded: " + error);
  return [folder](Run& run) {
    std::string ignored;
    run.platform().variables.load_directory(folder, &ignored);
  };
}

PlatformAction prepare_hobs(const Args& platform) {
  std::vector<std::function<void(sim::Hobs&)>> adds;
  for (const Args& h : platform.objects("hobs")) {
    if (h.has("guid")) {
      const EFI_GUID guid = h.guid("guid");
      const std::vector<uint8_t> data = h.has("data") ? h.bytes("data") : std::vector<uint8_t>();
      adds.push_back([=](sim::Hobs& hobs) { hobs.add_guid(guid, data); });
    } else if (h.has("fv")) {
      const Args fv = h.object("fv");
      const uint64_t base = fv.u64("base");
      const uint64_t length = fv.u64("length");
      fv.done();
      adds.push_back([=](sim::Hobs& hobs) { hobs.add_fv(base, length); });
    } else if (h.has("fv2") || h.has("fv3")) {
      const bool three = h.has("fv3");
      const Args fv = h.object(three ? "fv3" : "fv2");
      const uint64_t base = fv.u64("base");
      const uint64_t length = fv.u64("length");
      const EFI_GUID fv_name = fv.guid("fv_name");
      const EFI_GUID file_name = fv.guid("file_name");
      const uint64_t authentication = three ? fv.u64_or("authentication_status", 0) : 0;
      const bool extracted = three && fv.boolean_or("extracted", false);
      fv.done();
      if (authentication > UINT32_MAX) fv.fail_at("authentication_status", "does not fit 32 bits");
      adds.push_back([=](sim::Hobs& hobs) {
        if (three) {
          hobs.add_fv3(base, length, static_cast<uint32_t>(authentication), extracted, fv_name, file_name);
        } else {
          hobs.add_fv2(base, length, fv_name, file_name);
        }
      });
    } else if (h.has("raw")) {
      const std::vector<uint8_t> bytes = h.bytes("raw");
      adds.push_back([=](sim::Hobs& hobs) { hobs.add_raw(bytes); });
    } else {
      h.fail("needs \"guid\" (with \"data\"), \"fv\", \"fv2\", \"fv3\" or \"raw\"");
    }
    h.done();
  }
  return [adds](Run& run) {
    for (const auto& add : adds) add(run.platform().hobs);
  };
}

// Tables published by the platform: the bytes live as long as the run.
// The data of the tables a scenario installs, alive as long as the run.
struct ConfigurationTableData {
  std::vector<std::unique_ptr<std::vector<uint8_t>>> all;
};

PlatformAction prepare_configuration_tables(const Args& platform) {
  std::vector<std::pair<EFI_GUID, std::vector<uint8_t>>> tables;
  for (const Args& t : platform.objects("configuration_tables")) {
    tables.emplace_back(t.guid("guid"), t.bytes("data"));
    t.done();
  }
  return [tables](Run& run) {
    auto& storage = run.state<ConfigurationTableData>().all;
    for (const auto& [guid, data] : tables) {
      storage.push_back(std::make_unique<std::vector<uint8_t>>(data));
      run.platform().config_tables.install(guid, storage.back()->data());
    }
  };
}

PlatformAction prepare_physical(const Args& platform) {
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> regions;
  for (const Args& r : platform.objects("physical")) {
    regions.emplace_back(r.u64("address"), r.bytes("data"));
    r.done();
  }
  return [regions](Run& run) {
    for (const auto& [address, data] : regions) run.platform().hardware.map_physical(address, data);
  };
}

PlatformAction prepare_timer(const Args& platform) {
  const Args timer = platform.object("timer");
  const uint64_t start = timer.u64_or("start", 0);
  const uint64_t step = timer.u64_or("step", 1);
  timer.done();
  if (start > 0xFFFFFF) timer.fail_at("start", "must fit the 24-bit counter");
  if (step == 0 || step > 0xFFFFFF) timer.fail_at("step", "must be 1 to 0xFFFFFF");
  return [=](Run& run) {
    run.platform().hardware.timer_count = static_cast<uint32_t>(start);
    run.platform().hardware.timer_step = static_cast<uint32_t>(step);
  };
}

PlatformAction prepare_interrupts(const Args& platform) {
  const bool enabled = platform.boolean("interrupts");
  return [=](Run& run) { run.platform().hardware.interrupts = enabled; };
}

PlatformAction prepare_system_table(const Args& platform) {
  const Args table = platform.object("system_table");
  const uint64_t revision = table.u64("revision");
  table.done();
  if (revision > UINT32_MAX) table.fail_at("revision", "does not fit 32 bits");
  return [=](Run& run) { run.platform().system_table()->Hdr.Revision = static_cast<uint32_t>(revision); };
}

// The status code runtime protocol, recording every report (shown per step).
PlatformAction prepare_status_code(const Args& platform) {
  const bool present = platform.boolean("status_code");
  return [=](Run& run) {
    if (present) sim::install_status_code(run.platform());
  };
}

DXE_HOST_PLATFORM_SECTION(PlatformSection{"system_table", "{\"revision\": n}", prepare_system_table, 10});
DXE_HOST_PLATFORM_SECTION(PlatformSection{"timer", "{\"start\": n, \"step\": n} of the PM timer", prepare_timer, 10});
DXE_HOST_PLATFORM_SECTION(PlatformSection{"interrupts", "true or false at the start", prepare_interrupts, 10});
DXE_HOST_PLATFORM_SECTION(PlatformSection{"variables_from", "an efivarfs folder", prepare_variables_from, 20});
DXE_HOST_PLATFORM_SECTION(PlatformSection{"variables", "[{name, guid, attributes, data}]", prepare_variables, 21});
DXE_HOST_PLATFORM_SECTION(PlatformSection{"hobs", "[{guid, data} | {fv} | {fv2} | {fv3} | {raw}]", prepare_hobs, 30});
DXE_HOST_PLATFORM_SECTION(PlatformSection{"configuration_tables", "[{guid, data}]", prepare_configuration_tables, 30});
DXE_HOST_PLATFORM_SECTION(PlatformSection{"physical", "[{address, data}] of populated physical memory",
                                          prepare_physical, 30});
DXE_HOST_PLATFORM_SECTION(PlatformSection{"status_code", "true: a status code protocol that records every report",
                                          prepare_status_code, 40});

}  // namespace
}  // namespace dxe_host
