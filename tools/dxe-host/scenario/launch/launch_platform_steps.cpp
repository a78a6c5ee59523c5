// The platform parts quillon-boot-driver consumes, given at any step: the
// platform feature block, graphics output with any mode list (modes whose
// SetMode fails included), text output with any mode list (the system table's
// console or not), keyboards (USB or not, toggle state, pending keys), each
// installed, reinstalled with new contents or uninstalled, and the configuration
// database. What the
// drivers did to these devices and tokens shows in the "devices" and "tokens"
// report sections.
//
//   {"do": "launch.feature_block", "block": "00 00 00 00 00 00 00 c0 00 00 00 00 00"}
//   {"do": "launch.graphics_output", "handle": "console", "modes": [{"width": 1024, "height": 768},
//    {"width": 800, "height": 600, "set_fails": true}], "current": 0}
//   {"do": "launch.text_output", "handle": "console", "console": true, "modes": [{"columns": 80, "rows": 25}]}
//   {"do": "launch.keyboard", "usb": true, "toggle": "0xC6", "pending": ["a", {"scan": 23}]}
//   {"do": "launch.keyboard", "op": "reinstall", "handle": "kb", "usb": false, "toggle": "0x82"}
//   {"do": "launch.text_output", "op": "uninstall", "handle": "console"}
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>

#include "common/uefi/preparation_application.h"
#include "common/uefi/quillon_launch.h"
#include "sim/devices/graphics_output.h"
#include "sim/devices/keyboard.h"
#include "sim/devices/text_output.h"
#include "sim/launch/pcd_database.h"
#include "sim/platform.h"
#include "sim/text.h"
#include "tools/dxe-host/core/observer_lines.h"
#include "tools/dxe-host/core/registry.h"
#include "tools/dxe-host/scenario/generic/notifications.h"

namespace dxe_host {
namespace {

DXE_HOST_GUID_NAME("PLATFORM_FEATURE_PROTOCOL", "platform feature", (PLATFORM_FEATURE_PROTOCOL_GUID));
DXE_HOST_GUID_NAME("QUILLON_APPLICATION_FILE", "preparation application", (preparation_application::kFileGuid));

// The devices the steps made, kept for the run, with what was last reported.
struct Devices {
  struct Graphics {
    std::unique_ptr<sim::GraphicsOutput> device;
    EFI_HANDLE handle;
    size_t set_modes = 0;
    bool withdrawn = false;  // replaced or uninstalled by a step; kept alive for whoever holds it
  };
  struct Text {
    std::unique_ptr<sim::TextOutput> device;
    EFI_HANDLE handle;
    size_t set_modes = 0, set_attributes = 0;
    bool console = false;
    bool withdrawn = false;
  };
  struct Key {
    std::unique_ptr<sim::Keyboard> device;
    EFI_HANDLE handle;
    unsigned reads = 0;
    size_t set_states = 0;
    bool withdrawn = false;
  };
  std::vector<Graphics> graphics;
  std::vector<Text> texts;
  std::vector<Key> keyboards;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> feature_blocks;  // every block handed out stays alive
  EFI_HANDLE feature_handle = nullptr;
  std::unique_ptr<sim::PcdDatabase> pcd;
};

Devices& devices(Run& run) { return run.state<Devices>(); }

// The named handle, or a new one that gets the name.
EFI_HANDLE named_handle(Run& run, const std::string& name) {
  if (!name.empty()) {
    auto it = run.handles().find(name);
    if (it != run.handles().end()) return it->second;
  }
  return nullptr;
}

void name_handle(Run& run, const std::string& name, EFI_HANDLE handle) {
  if (!name.empty()) run.handles()[name] = handle;
}

std::string hex_value(uint64_t v, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(v));
  return text;
}

uint32_t u32_of(const Args& a, const std::string& key, uint64_t fallback) {
  const uint64_t v = a.u64_or(key, fallback);
  if (v > 0xFFFFFFFFu) a.fail_at(key, "is a 32-bit number");
  return static_cast<uint32_t>(v);
}

// --- feature block ----------------------------------------------------------------

StepAction prepare_feature_block(const Args& args) {
  const std::string op = args.string_or("op", "install");
  if (op != "install" && op != "reinstall" && op != "uninstall")
    args.fail_at("op", "must be install, reinstall or uninstall");
  std::vector<uint8_t> block;
  if (op != "uninstall") {
    block = args.bytes("block");
  } else if (args.has("block")) {
    args.fail_at("block", "goes with install or reinstall");
  }
  args.done();
  return [op, block](Run& run) {
    Devices& d = devices(run);
    sim::Protocols& protocols = run.platform().protocols;
    void* current = d.feature_handle ? protocols.find(d.feature_handle, PLATFORM_FEATURE_PROTOCOL_GUID) : nullptr;
    if (op != "install" && current == nullptr)
      return StepResult::of_status(EFI_NOT_FOUND).line("no platform feature block was installed by a step");
    if (op == "uninstall")
      return StepResult::of_status(protocols.uninstall(d.feature_handle, PLATFORM_FEATURE_PROTOCOL_GUID, current))
          .line("platform feature protocol uninstalled from " + describe_pointer(run, d.feature_handle));
    // The driver copies 13 bytes: a shorter block is followed by zeros it may read.
    auto bytes = std::make_unique<std::vector<uint8_t>>(block);
    if (bytes->size() < PLATFORM_FEATURE_BLOCK_SIZE) bytes->resize(PLATFORM_FEATURE_BLOCK_SIZE, 0);
    void* interface = bytes->data();
    d.feature_blocks.push_back(std::move(bytes));
    EFI_STATUS status = op == "install"
                            ? protocols.install(&d.feature_handle, PLATFORM_FEATURE_PROTOCOL_GUID, interface)
                            : protocols.reinstall(d.feature_handle, PLATFORM_FEATURE_PROTOCOL_GUID, current, interface);
    return StepResult::of_status(status)
        .line("platform feature block " + sim::hex(block.data(), block.size()) + " " + op + "ed on " +
              describe_pointer(run, d.feature_handle))
        .detail("block", json::Value::string(sim::hex(block.data(), block.size())));
  };
}

DXE_HOST_STEP(StepKind{"launch.feature_block",
                       "installs, reinstalls (new bytes) or uninstalls the platform feature block",
                       prepare_feature_block,
                       {{"block", "its bytes (13; byte 7 holds the flags; fewer are followed by zeros)"},
                        {"op", "install (default), reinstall, uninstall"}}});

// --- install, reinstall, uninstall ------------------------------------------------------

// What a device step does. A reinstall hands the driver a new interface through
// ReinstallProtocolInterface, as a DXE core does, so its notifications see it.
enum class DeviceOp { kInstall, kReinstall, kUninstall };

// Reads "op"; an uninstall takes nothing but the handle, so any of `contents` is refused.
DeviceOp device_op(const Args& args, std::initializer_list<const char*> contents) {
  const std::string op = args.string_or("op", "install");
  if (op != "install" && op != "reinstall" && op != "uninstall")
    args.fail_at("op", "must be install, reinstall or uninstall");
  if (op != "uninstall") return op == "install" ? DeviceOp::kInstall : DeviceOp::kReinstall;
  for (const char* key : contents)
    if (args.has(key)) args.fail_at(key, "goes with install or reinstall");
  return DeviceOp::kUninstall;
}

// The device of this kind a step installed that still carries its interface: on the
// named handle, or the latest one when no name is given.
template <typename Entry>
Entry* installed_device(Run& run, std::vector<Entry>& list, const std::string& name, const EFI_GUID& guid) {
  const EFI_HANDLE named = named_handle(run, name);
  if (!name.empty() && named == nullptr) return nullptr;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->withdrawn || (named != nullptr && it->handle != named)) continue;
    if (run.platform().protocols.find(it->handle, guid) == it->device->protocol()) return &*it;
  }
  return nullptr;
}

// A name left on a handle that is gone (its last protocol uninstalled) is dropped,
// so a later install by that name makes a new handle.
void forget_removed_handle(Run& run, EFI_HANDLE handle) {
  if (run.platform().protocols.is_handle(handle)) return;
  for (auto it = run.handles().begin(); it != run.handles().end();)
    it = it->second == handle ? run.handles().erase(it) : std::next(it);
}

// Whether the system table's ConOut is this text output device.
bool is_console_output(Run& run, const Devices::Text& t) {
  return run.platform().system_table()->ConOut == t.device->protocol();
}

// How one kind of device is made and described, for device_step.
template <typename Entry>
struct DeviceKind {
  EFI_GUID guid;
  std::function<Entry(EFI_HANDLE on, const Entry* old)> make;  // old: the device a reinstall replaces
  std::function<std::string(const Entry&)> name;               // "graphics output", "USB keyboard"
  std::function<std::string(const Entry&)> contents;           // for the report line
  // Once the device's handle is known, before a reinstall; may be empty.
  std::function<void(Run&, Entry&)> placed = nullptr;
  // A remark on the withdrawn device, given what replaces it (null: nothing); may be empty.
  std::function<std::string(Run&, const Entry& old, const Entry* next)> remark = nullptr;
};

// Installs a device, or reinstalls (a new device in place of the old) or uninstalls
// the one a step installed on the named handle, reporting the status and the
// notifications that ran. Withdrawn devices stay alive for whoever still holds them.
template <typename Entry>
StepResult device_step(Run& run, DeviceOp op, std::vector<Entry>& list, const std::string& handle,
                       const DeviceKind<Entry>& kind) {
  sim::Protocols& protocols = run.platform().protocols;
  if (op == DeviceOp::kInstall) {
    // A handle carries one interface of a protocol: InstallProtocolInterface
    // refuses a second, so the step reports that refusal instead of "installed".
    const EFI_HANDLE on = named_handle(run, handle);
    if (on != nullptr && protocols.find(on, kind.guid) != nullptr)
      return StepResult::of_status(EFI_INVALID_PARAMETER)
          .line(kind.name(Entry{}) + " is already on " + describe_pointer(run, on) + "; nothing installed");
    Entry e = kind.make(nullptr, nullptr);
    e.handle = e.device->install(protocols, on);
    name_handle(run, handle, e.handle);
    if (kind.placed) kind.placed(run, e);
    StepResult r = StepResult::text("installed");
    r.line(kind.name(e) + " on " + describe_pointer(run, e.handle) + ", " + kind.contents(e));
    list.push_back(std::move(e));
    return r;
  }
  Entry* old = installed_device(run, list, handle, kind.guid);
  if (old == nullptr) {
    return StepResult::of_status(EFI_NOT_FOUND)
        .line("no " + kind.name(Entry{}) + " installed by a step" +
              (handle.empty() ? "" : " is on handle \"" + handle + "\""));
  }
  old->withdrawn = true;
  const EFI_HANDLE on = old->handle;
  auto remark = [&](const Entry& was, const Entry* next) {
    const std::string text = kind.remark ? kind.remark(run, was, next) : "";
    return text.empty() ? "" : "; " + text;
  };
  EFI_STATUS status = EFI_SUCCESS;
  std::string line;
  unsigned long n = 0;
  if (op == DeviceOp::kUninstall) {
    line = kind.name(*old) + " uninstalled from " + describe_pointer(run, on) + remark(*old, nullptr);
    n = notifications_during(run, [&] { status = old->device->uninstall(protocols, on); });
    forget_removed_handle(run, on);
  } else {
    Entry e = kind.make(on, old);
    if (kind.placed) kind.placed(run, e);
    line = kind.name(e) + " reinstalled on " + describe_pointer(run, on) + ", " + kind.contents(e) + remark(*old, &e);
    auto& previous = *old->device;
    auto& next = *e.device;
    list.push_back(std::move(e));  // `old` is not used past this point
    n = notifications_during(run, [&] { status = next.reinstall(protocols, on, previous); });
  }
  return StepResult::of_status(status).line(line + "; " + notifications_line(n));
}

// --- graphics and text output ---------------------------------------------------------

StepAction prepare_graphics_output(const Args& args) {
  const DeviceOp op = device_op(args, {"modes", "current"});
  std::vector<sim::GraphicsMode> modes;
  if (op != DeviceOp::kUninstall) {
    for (const Args& m : args.objects("modes")) {
      modes.push_back({u32_of(m, "width", 0), u32_of(m, "height", 0), m.boolean_or("set_fails", false)});
      m.done();
    }
  }
  const uint32_t current = u32_of(args, "current", 0);
  const std::string handle = args.string_or("handle", "");
  args.done();
  return [=](Run& run) {
    DeviceKind<Devices::Graphics> kind{
        EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
        [&](EFI_HANDLE on, const Devices::Graphics*) {
          return Devices::Graphics{std::make_unique<sim::GraphicsOutput>(modes, current), on};
        },
        [](const Devices::Graphics&) { return std::string("graphics output"); },
        [&](const Devices::Graphics&) {
          return std::to_string(modes.size()) + " modes, current " + std::to_string(current);
        }};
    return device_step(run, op, devices(run).graphics, handle, kind);
  };
}

DXE_HOST_STEP(StepKind{"launch.graphics_output",
                       "installs, reinstalls (new contents) or uninstalls a Graphics Output device",
                       prepare_graphics_output,
                       {{"modes", "[{\"width\", \"height\", \"set_fails\"}] in mode number order"},
                        {"current", "the current mode number (default 0)"},
                        {"op", "install (default), reinstall, uninstall"},
                        {"handle",
                         "a handle name: installed on it (made when new); reinstall and uninstall act on the device "
                         "there (default: the latest a step installed)"}}});

StepAction prepare_text_output(const Args& args) {
  const DeviceOp op = device_op(args, {"modes", "current", "attribute", "console", "set_attribute_fails"});
  std::vector<sim::TextMode> modes;
  if (op != DeviceOp::kUninstall) {
    for (const Args& m : args.objects("modes")) {
      modes.push_back({m.u64_or("columns", 0), m.u64_or("rows", 0), m.boolean_or("set_fails", false)});
      m.done();
    }
  }
  const uint64_t current = args.u64_or("current", 0);
  const uint64_t attribute = args.u64_or("attribute", 0x07);
  if (current > 0x7FFFFFFF || attribute > 0x7FFFFFFF) args.fail("\"current\" and \"attribute\" are INT32 values");
  // A reinstall keeps the console role unless "console" says otherwise.
  const int console = args.has("console") ? args.boolean("console") : -1;
  const bool fail_attribute = args.boolean_or("set_attribute_fails", false);
  const std::string handle = args.string_or("handle", "");
  args.done();
  return [=](Run& run) {
    DeviceKind<Devices::Text> kind{
        EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
        [&](EFI_HANDLE on, const Devices::Text* old) {
          Devices::Text t{
              std::make_unique<sim::TextOutput>(modes, static_cast<INT32>(current), static_cast<INT32>(attribute)), on};
          t.device->fail_set_attribute = fail_attribute;
          // A reinstall keeps the console role unless "console" says otherwise.
          t.console = console == -1 ? old != nullptr && is_console_output(run, *old) : console == 1;
          return t;
        },
        [](const Devices::Text&) { return std::string("text output"); },
        [&](const Devices::Text& t) {
          return std::to_string(modes.size()) + " modes, current " + std::to_string(current) + ", attribute " +
                 hex_value(attribute, 2) + (t.console ? ", the console output" : "");
        },
        [](Run& r, Devices::Text& t) {
          if (t.console) t.device->attach_console(r.platform(), t.handle);
        },
        [](Run& r, const Devices::Text& old, const Devices::Text* next) {
          const bool still = is_console_output(r, old) && (next == nullptr || !next->console);
          return std::string(still ? "the system table's ConOut still names the withdrawn one" : "");
        }};
    return device_step(run, op, devices(run).texts, handle, kind);
  };
}

DXE_HOST_STEP(StepKind{
    "launch.text_output",
    "installs, reinstalls (new contents) or uninstalls a Simple Text Output device",
    prepare_text_output,
    {{"modes", "[{\"columns\", \"rows\", \"set_fails\"}] in mode number order"},
     {"current", "the current mode number (default 0)"},
     {"attribute", "the current attribute (default 0x07)"},
     {"console", "true: the system table's ConsoleOutHandle and ConOut (a reinstall keeps the role by default)"},
     {"set_attribute_fails", "SetAttribute returns EFI_DEVICE_ERROR"},
     {"op", "install (default), reinstall, uninstall"},
     {"handle",
      "a handle name: installed on it (made when new); reinstall and uninstall act on the device "
      "there (default: the latest a step installed)"}}});

// --- keyboards ------------------------------------------------------------------------

StepAction prepare_keyboard(const Args& args) {
  const DeviceOp op = device_op(args, {"usb", "toggle", "reports_state", "pending"});
  const bool usb = args.boolean_or("usb", false);
  const uint64_t toggle = args.u64_or("toggle", 0x80);
  if (toggle > 0xFF) args.fail_at("toggle", "is a byte (EFI_KEY_TOGGLE_STATE)");
  const bool reports_state = args.boolean_or("reports_state", true);
  std::vector<EFI_INPUT_KEY> pending;
  if (args.has("pending")) {
    for (const json::Value& k : args.array("pending")) {
      if (k.is(json::Type::kString)) {
        const auto text = sim::ucs2_from_utf8(k.text());
        if (!text || text->size() != 1) args.fail_at("pending", "lists one-character strings or {\"char\", \"scan\"}");
        pending.push_back({0, (*text)[0]});
      } else {
        const Args key(k, args.what() + ": \"pending\"", args.base_folder(), &args.options());
        const uint64_t scan = key.u64_or("scan", 0), ch = key.u64_or("char", 0);
        if (scan > 0xFFFF || ch > 0xFFFF) key.fail("\"scan\" and \"char\" are 16-bit values");
        key.done();
        pending.push_back({static_cast<UINT16>(scan), static_cast<CHAR16>(ch)});
      }
    }
  }
  const std::string handle = args.string_or("handle", "");
  args.done();
  return [=](Run& run) {
    DeviceKind<Devices::Key> kind{
        EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID,
        [&](EFI_HANDLE on, const Devices::Key*) {
          Devices::Key k{std::make_unique<sim::Keyboard>(usb, static_cast<EFI_KEY_TOGGLE_STATE>(toggle)), on};
          k.device->reports_state = reports_state;
          for (const EFI_INPUT_KEY& key : pending) k.device->pending.push_back(key);
          return k;
        },
        [](const Devices::Key& k) {
          return std::string(k.device == nullptr ? "keyboard" : k.device->usb() ? "USB keyboard" : "non-USB keyboard");
        },
        [&](const Devices::Key&) {
          return "toggle state " + hex_value(toggle, 2) + ", " + std::to_string(pending.size()) + " pending keys" +
                 (reports_state ? "" : ", reports no key state");
        }};
    return device_step(run, op, devices(run).keyboards, handle, kind);
  };
}

DXE_HOST_STEP(StepKind{"launch.keyboard",
                       "installs, reinstalls (new contents) or uninstalls a Simple Text Input Ex keyboard (with USB "
                       "I/O when USB)",
                       prepare_keyboard,
                       {{"usb", "true: the handle also carries USB I/O (default false)"},
                        {"toggle", "its KeyToggleState (default 0x80)"},
                        {"pending", "keys waiting: [\"a\", {\"char\": n, \"scan\": n}]"},
                        {"reports_state", "false: ReadKeyStrokeEx leaves the key state alone"},
                        {"op", "install (default), reinstall, uninstall"},
                        {"handle",
                         "a handle name: installed on it (made when new); reinstall and uninstall act on the keyboard "
                         "there (default: the latest a step installed)"}}});

// --- configuration database -----------------------------------------------------------

StepAction prepare_pcd(const Args& args) {
  std::vector<uint64_t> read_only;
  if (args.has("read_only"))
    for (const json::Value& v : args.array("read_only")) read_only.push_back(Args::to_u64(v, "read_only"));
  args.done();
  return [read_only](Run& run) {
    sim::PcdDatabase* pcd = sim::PcdDatabase::existing();
    StepResult r = StepResult::text("installed");
    if (pcd == nullptr) {
      Devices& d = devices(run);
      d.pcd = std::make_unique<sim::PcdDatabase>();
      pcd = d.pcd.get();
      r.line("configuration database on " + describe_pointer(run, pcd->install(run.platform().protocols)));
    } else {
      r = StepResult::text("present");
    }
    for (uint64_t token : read_only) pcd->read_only.insert(static_cast<UINTN>(token));
    return r.line(std::to_string(read_only.size()) + " tokens refuse writes");
  };
}

DXE_HOST_STEP(StepKind{"launch.pcd",
                       "installs the configuration database (once per platform)",
                       prepare_pcd,
                       {{"read_only", "tokens whose Set returns EFI_INVALID_PARAMETER"}}});

// --- what the drivers did -------------------------------------------------------------

// The device's handle, and whether a step has withdrawn it (a driver may still hold it).
template <typename Entry>
std::string label(Run& run, const Entry& e) {
  return describe_pointer(run, e.handle) + (e.withdrawn ? " (withdrawn)" : "");
}

class DevicesObserver : public Observer {
 public:
  void before(Run&) override {}
  void after(Run& run, ReportSection& out) override {
    Devices& d = devices(run);
    for (auto& g : d.graphics) {
      const auto& calls = g.device->set_mode_calls();
      if (g.set_modes == calls.size()) continue;
      for (; g.set_modes < calls.size(); ++g.set_modes)
        out.lines.push_back("graphics " + label(run, g) + ": SetMode(" + std::to_string(calls[g.set_modes]) + ")");
      out.lines.push_back("graphics " + label(run, g) + ": mode now " + std::to_string(g.device->current()));
    }
    for (auto& t : d.texts) {
      for (; t.set_modes < t.device->set_mode_calls().size(); ++t.set_modes)
        out.lines.push_back("text " + label(run, t) + ": SetMode(" +
                            std::to_string(t.device->set_mode_calls()[t.set_modes]) + ")");
      for (; t.set_attributes < t.device->set_attribute_calls().size(); ++t.set_attributes)
        out.lines.push_back("text " + label(run, t) + ": SetAttribute(" +
                            hex_value(t.device->set_attribute_calls()[t.set_attributes], 2) + ")");
    }
    for (auto& k : d.keyboards) {
      if (k.device->read_calls() > k.reads) {
        out.lines.push_back("keyboard " + label(run, k) + ": ReadKeyStrokeEx x" +
                            std::to_string(k.device->read_calls() - k.reads) + ", " +
                            std::to_string(k.device->pending.size()) + " keys left");
        k.reads = k.device->read_calls();
      }
      for (; k.set_states < k.device->set_state_calls().size(); ++k.set_states)
        out.lines.push_back("keyboard " + label(run, k) + ": SetState(" +
                            hex_value(k.device->set_state_calls()[k.set_states], 2) + ")");
    }
    std::vector<std::string> lines;
    lines.swap(out.lines);
    report_lines(lines, out);
  }
};
DXE_HOST_OBSERVER(ObserverKind{"devices", 38, [] { return std::unique_ptr<Observer>(new DevicesObserver); }});

// Token writes through the configuration database, in order.
class TokensObserver : public Observer {
 public:
  void before(Run&) override {
    const sim::PcdDatabase* pcd = sim::PcdDatabase::existing();
    seen_ = pcd ? pcd->writes.size() : 0;
  }
  void after(Run&, ReportSection& out) override {
    const sim::PcdDatabase* pcd = sim::PcdDatabase::existing();
    if (pcd == nullptr) return;
    std::vector<std::string> lines;
    for (size_t i = seen_; i < pcd->writes.size(); ++i) {
      const sim::TokenWrite& w = pcd->writes[i];
      lines.push_back("token " + std::to_string(w.token) + " = " +
                      (w.boolean ? (w.value ? "TRUE" : "FALSE") : std::to_string(w.value)));
    }
    report_lines(lines, out);
  }

 private:
  size_t seen_ = 0;
};
DXE_HOST_OBSERVER(ObserverKind{"tokens", 39, [] { return std::unique_ptr<Observer>(new TokensObserver); }});

}  // namespace
}  // namespace dxe_host
