// The step kinds every road uses: start a driver, signal the platform's events,
// install or reinstall a protocol, set, delete or check a variable, add a HOB.
#include <algorithm>

#include "common/uefi/smm_ready_to_lock.h"
#include "sim/pe/pe_file.h"
#include "sim/text.h"
#include "tools/dxe-host/core/drivers.h"
#include "tools/dxe-host/core/input_file.h"
#include "tools/dxe-host/core/registry.h"
#include "tools/dxe-host/scenario/generic/entry_hook.h"
#include "tools/dxe-host/scenario/generic/notifications.h"

namespace dxe_host {

unsigned long notifications_during(Run& run, const std::function<void()>& fn) {
  auto total = [&] {
    unsigned long n = 0;
    for (const auto& e : run.platform().events.all()) n += e->notify_count;
    return n;
  };
  const unsigned long before = total();
  fn();
  return total() - before;
}

std::string notifications_line(unsigned long n) {
  return std::to_string(n) + (n == 1 ? " notification ran" : " notifications ran");
}

namespace {

constexpr size_t kMaxImageFile = 256u << 20;  // what the loader takes

// Checks an image file when the scenario is read, so a bad image stops the run
// before anything starts.
void check_image_file(const Args& args, const std::string& key, const std::string& path) {
  std::vector<uint8_t> file;
  const FileRead read = read_input_file(path, kMaxImageFile, &file);
  if (read == FileRead::kCannotRead)
    args.fail_at(key, "names " + path + ", which cannot be read (build the images first: make build)");
  if (read == FileRead::kTooLarge) args.fail_at(key, "names " + path + ", which is over 256 MB");
  sim::pe::PeLayout layout;
  std::string why;
  if (!sim::pe::parse_pe(file, &layout, &why)) args.fail_at(key, "names " + path + ", refused: " + why);
}

StepAction prepare_start(const Args& args) {
  const bool loader = args.options().mode == Mode::kLoader;
  std::string name;
  const DriverInfo* driver = nullptr;
  std::string image_path;
  if (args.has("driver")) {
    name = args.string("driver");
    driver = find_driver(name);
    if (driver == nullptr) args.fail_at("driver", "names no driver: \"" + name + "\" (" + driver_names() + ")");
    image_path = args.options().images_dir + "/" + name + ".efi";
  }
  if (args.has("image")) {
    image_path = args.path("image");
    if (!loader) args.fail_at("image", "is an image file, which runs only through the loader (drop --native)");
    if (name.empty()) name = image_path.substr(image_path.find_last_of('/') + 1);
  }
  if (name.empty()) args.fail("needs \"driver\" (" + driver_names() + ") or \"image\" (a .efi file)");
  if (loader) check_image_file(args, args.has("image") ? "image" : "driver", image_path);
  const EntryHook hook = EntryHook::prepare(args, "before_installation");

  return [=](Run& run) {
    StartedDriver started;
    started.name = name;
    EFI_IMAGE_ENTRY_POINT entry = nullptr;
    if (loader) {
      std::string error;
      sim::pe::Runner* runner = run.runner(&error);
      const sim::pe::LoadedImage* image = runner ? runner->load(image_path, &error) : nullptr;
      if (image == nullptr) return StepResult::text("refused").line(error);
      started.image = image;
      entry = image->entry();
    } else {
      entry = driver->native_entry;
    }
    EFI_HANDLE handle = nullptr;
    // Listed before its entry runs, so steps inside the entry find the driver.
    run.drivers().push_back(started);
    const size_t index = run.drivers().size() - 1;
    hook.arm(run);
    const EFI_STATUS status = run.platform().start_driver(entry, &handle);
    run.drivers()[index].image_handle = handle;
    run.drivers()[index].status = status;
    StepResult r = StepResult::of_status(status);
    r.line("image handle: " + describe_pointer(run, handle))
        .detail("driver", json::Value::string(name))
        .detail("image_handle", json::Value::string(describe_pointer(run, handle)));
    hook.report(run, r);
    return r;
  };
}

StepAction prepare_signal(const Args& args) {
  std::optional<EFI_GUID> group;
  bool ready_to_lock = false;
  std::string event;  // the named event, for the report
  if (args.has("event")) {
    event = args.string("event");
    if (event == "end_of_dxe") {
      group = sim::kEndOfDxeEventGroup;
    } else if (event == "ready_to_boot") {
      group = sim::kReadyToBootEventGroup;
    } else if (event == "smm_ready_to_lock") {
      ready_to_lock = true;
    } else {
      args.fail_at("event", "must be end_of_dxe, smm_ready_to_lock or ready_to_boot (or give \"group\": GUID)");
    }
  } else {
    group = args.guid("group");
  }
  return [=](Run& run) {
    // Known before the signal: a notification may halt the platform.
    run.early_details().set(
        "event", event.empty() ? json::Value::string(sim::guid_to_string(*group)) : json::Value::string(event));
    if (ready_to_lock) {
      // SMM ready-to-lock is the installation of its protocol (no interface).
      EFI_STATUS status = EFI_SUCCESS;
      const unsigned long n = notifications_during(run, [&] {
        EFI_HANDLE handle = nullptr;
        status = run.platform().protocols.install(&handle, EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, nullptr);
      });
      return StepResult::of_status(status).line("SMM ready-to-lock protocol installed; " + notifications_line(n));
    }
    const unsigned long n = notifications_during(run, [&] { run.platform().signal_event_group(*group); });
    return StepResult::text("signalled").line(describe_guid(*group) + " signalled; " + notifications_line(n));
  };
}

EFI_HANDLE handle_with(Run& run, const EFI_GUID& guid) {
  auto handles = run.platform().protocols.handles_with(guid);
  return handles.empty() ? nullptr : handles.front();
}

StepAction prepare_install(const Args& args) {
  const EFI_GUID guid = args.guid("guid");
  const std::string name = args.string_or("handle", "");
  if (args.has("interface") && !args.value("interface").is(json::Type::kNull))
    args.fail_at("interface", "must be null: a scenario installs protocols without an interface");
  return [=](Run& run) {
    EFI_HANDLE handle = nullptr;
    if (!name.empty() && run.handles().count(name)) handle = run.handles()[name];
    EFI_STATUS status = EFI_SUCCESS;
    const unsigned long n =
        notifications_during(run, [&] { status = run.platform().protocols.install(&handle, guid, nullptr); });
    if (!name.empty() && !EFI_ERROR(status)) run.handles()[name] = handle;
    return StepResult::of_status(status).line(describe_guid(guid) + " on " + describe_pointer(run, handle) + "; " +
                                              notifications_line(n));
  };
}

StepAction prepare_reinstall_or_uninstall(const Args& args, bool reinstall) {
  const EFI_GUID guid = args.guid("guid");
  const std::string name = args.string_or("handle", "");
  return [=](Run& run) {
    EFI_HANDLE handle = nullptr;
    if (name.empty()) {
      handle = handle_with(run, guid);
    } else if (run.handles().count(name)) {
      handle = run.handles()[name];
    }
    sim::Protocols& protocols = run.platform().protocols;
    if (handle == nullptr || protocols.entry(handle, guid) == nullptr)
      return StepResult::of_status(EFI_NOT_FOUND).line("no handle carries " + describe_guid(guid));
    void* interface = protocols.find(handle, guid);
    EFI_STATUS status = EFI_SUCCESS;
    const unsigned long n = notifications_during(run, [&] {
      status = reinstall ? protocols.reinstall(handle, guid, interface, interface)
                         : protocols.uninstall(handle, guid, interface);
    });
    return StepResult::of_status(status).line(describe_guid(guid) + " on " + describe_pointer(run, handle) + "; " +
                                              notifications_line(n));
  };
}

struct VariableName {
  std::u16string name;
  EFI_GUID guid;
};

VariableName variable_name(const Args& args) {
  VariableName v;
  v.name = args.u16("name");
  if (v.name.empty()) args.fail_at("name", "is empty");
  v.guid = args.has("guid") ? args.guid("guid") : EFI_GLOBAL_VARIABLE;
  return v;
}

StepAction prepare_set_variable(const Args& args) {
  const VariableName v = variable_name(args);
  const uint32_t attributes = args.attributes("attributes");
  const std::vector<uint8_t> data = args.bytes("data");
  return [=](Run& run) {
    run.platform().variables.put(v.name, v.guid, attributes, data);
    return StepResult::text("set");
  };
}

StepAction prepare_delete_variable(const Args& args) {
  const VariableName v = variable_name(args);
  return [=](Run& run) {
    const bool present = run.platform().variables.contains(v.name, v.guid);
    run.platform().variables.erase(v.name, v.guid);
    return StepResult::text(present ? "deleted" : "absent");
  };
}

// Checks a variable the drivers wrote: a failed check counts as an unmet
// expectation.
StepAction prepare_check_variable(const Args& args) {
  const VariableName v = variable_name(args);
  const bool absent = args.boolean_or("absent", false);
  std::optional<uint32_t> attributes;
  std::optional<std::vector<uint8_t>> data;
  if (args.has("attributes")) attributes = args.attributes("attributes");
  if (args.has("data")) data = args.bytes("data");
  if (absent && (attributes || data)) args.fail("\"absent\" cannot go with \"attributes\" or \"data\"");
  return [=](Run& run) {
    const auto found = run.platform().variables.find(v.name, v.guid);
    StepResult r = StepResult::text("matches");
    auto differ = [&](std::string why) {
      r.result = "differs";
      r.failed = true;
      r.line(std::move(why));
    };
    if (absent) {
      if (found) differ("the variable exists (" + std::to_string(found->data.size()) + " bytes)");
    } else if (!found) {
      differ("the variable does not exist");
    } else {
      if (attributes && found->attributes != *attributes)
        differ("attributes are " + sim::hex(&found->attributes, 4) + ", expected " + sim::hex(&*attributes, 4));
      if (data && found->data != *data)
        differ("data is " + sim::hex(found->data.data(), found->data.size()) + ", expected " +
               sim::hex(data->data(), data->size()));
    }
    return r;
  };
}

StepAction prepare_add_hob(const Args& args) {
  const EFI_GUID guid = args.guid("guid");
  const std::vector<uint8_t> data = args.has("data") ? args.bytes("data") : std::vector<uint8_t>();
  return [=](Run& run) {
    if (!run.drivers().empty()) return StepResult::text("refused").line("HOBs are fixed once a driver has started");
    run.platform().hobs.add_guid(guid, data);
    return StepResult::text("added");
  };
}

DXE_HOST_STEP(StepKind{
    "start",
    "starts a driver (\"driver\": name) or a .efi file (\"image\": path)",
    prepare_start,
    {"driver", "image", {"before_installation", "steps run inside the entry, at its first protocol installation"}}});
DXE_HOST_STEP(StepKind{"signal",
                       "signals \"event\": end_of_dxe, smm_ready_to_lock or ready_to_boot (or \"group\": GUID)",
                       prepare_signal,
                       {"event", "group"}});
DXE_HOST_STEP(StepKind{"install_protocol",
                       "installs \"guid\" with a NULL interface (on a new or named \"handle\")",
                       prepare_install,
                       {"guid", "handle", "interface"}});
DXE_HOST_STEP(StepKind{"reinstall_protocol",
                       "reinstalls \"guid\" (on the named or first \"handle\")",
                       [](const Args& a) { return prepare_reinstall_or_uninstall(a, true); },
                       {"guid", "handle"}});
DXE_HOST_STEP(StepKind{"uninstall_protocol",
                       "uninstalls \"guid\" (from the named or first \"handle\")",
                       [](const Args& a) { return prepare_reinstall_or_uninstall(a, false); },
                       {"guid", "handle"}});
DXE_HOST_STEP(StepKind{"set_variable",
                       "sets \"name\", \"guid\", \"attributes\", \"data\" from outside the drivers",
                       prepare_set_variable,
                       {"name", "guid", "attributes", "data"}});
DXE_HOST_STEP(StepKind{"delete_variable", "deletes \"name\", \"guid\"", prepare_delete_variable, {"name", "guid"}});
DXE_HOST_STEP(StepKind{"check_variable",
                       "checks \"name\", \"guid\" against \"data\"/\"attributes\" or \"absent\"",
                       prepare_check_variable,
                       {"name", "guid", "attributes", "data", "absent"}});
DXE_HOST_STEP(StepKind{
    "add_hob", "adds a GUID HOB (\"guid\", \"data\") before any driver starts", prepare_add_hob, {"guid", "data"}});

DXE_HOST_AREA("security");
DXE_HOST_AREA("hotplug");
DXE_HOST_AREA("launch");

}  // namespace
}  // namespace dxe_host
