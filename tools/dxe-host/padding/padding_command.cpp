// dxe-host padding: the padding hotplug-padding-driver gives each port of a
// machine, without a scenario file. The inputs (a configuration dump or a
// topology file, the setup variables of an efivarfs folder, sideband register
// values) become a scenario that starts the driver and plays the PCI bus
// driver over configuration space (hotplug.enumerate_config_space); it runs on
// the scenario engine of `boot`, so the shipped image and --native give the
// same report. Text, --json and --html are drawn from the enumeration's details.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/uefi/setup_variables.h"
#include "sim/input_file.h"
#include "sim/pci/config_dump.h"
#include "sim/pci/topology_text.h"
#include "sim/text.h"
#include "sim/variables.h"
#include "tools/dxe-host/core/commands.h"
#include "tools/dxe-host/core/report_header.h"
#include "tools/dxe-host/html/html.h"
#include "tools/dxe-host/html/page.h"
#include "tools/dxe-host/scenario/boot.h"
#include "tools/dxe-host/scenario/scenario.h"

namespace dxe_host {
namespace {

constexpr size_t kMaxTopologyFile = 1u << 20;
constexpr size_t kMaxVariableFile = 1u << 20;
constexpr uint64_t kSidebandWindow = 0xFD000000;

struct Sideband {
  uint64_t port_identifier;
  uint64_t value;
};

struct PaddingOptions {
  std::vector<std::string> dumps;
  std::string topology;
  std::string efivars;
  std::vector<Sideband> sideband;
  Options run;
  bool json = false;
  std::string html;
};

// A whole number, decimal or 0x hexadecimal, at most `max`.
bool parse_whole(const std::string& text, uint64_t max, uint64_t* out) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty() || digits.size() > 16) return false;
  uint64_t v = 0;
  for (char c : digits) {
    const int d = c >= '0' && c <= '9'          ? c - '0'
                  : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                : -1;
    if (d < 0 || v > (max - static_cast<uint64_t>(d)) / (hex ? 16 : 10)) return false;
    v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
  }
  *out = v;
  return true;
}

Sideband parse_sideband(const std::string& text) {
  const size_t equals = text.find('=');
  Sideband s{};
  if (equals == std::string::npos || !parse_whole(text.substr(0, equals), 0xFF, &s.port_identifier) ||
      !parse_whole(text.substr(equals + 1), 0xFFFFFFFF, &s.value))
    throw UsageError("--sideband takes ID=VALUE: a port identifier 0 to 0xFF and a 32-bit register value (\"" + text +
                     "\")");
  return s;
}

// The command line as given; options_from() checks it.
struct PaddingArguments {
  std::vector<std::string> dumps, sideband;
  std::optional<std::string> topology, efivars, html, images;
  bool native = false, json = false;
};

std::string nonempty(const std::optional<std::string>& value, const std::string& option, const char* what) {
  if (value->empty()) throw UsageError(option + " needs " + what);
  return *value;
}

PaddingOptions options_from(const PaddingArguments& a) {
  PaddingOptions o;
  o.run.images_dir = a.images ? nonempty(a.images, "--images", "a folder") : default_images_dir("--images");
  o.run.mode = a.native ? Mode::kNative : Mode::kLoader;
  o.json = a.json;
  if (a.html) o.html = nonempty(a.html, "--html", "a file");
  if (a.topology) o.topology = nonempty(a.topology, "--topology", "a file");
  if (a.efivars) o.efivars = nonempty(a.efivars, "--efivars", "a folder");
  for (const std::string& s : a.sideband) o.sideband.push_back(parse_sideband(s));
  o.dumps = a.dumps;
  if (o.dumps.empty() && o.topology.empty()) throw UsageError("give a configuration dump (DUMP...) or --topology FILE");
  return o;
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) throw InputError("cannot tell the current folder");
  return std::string(cwd) + "/" + path;
}

std::vector<std::string> topology_lines(const std::string& path) {
  std::string text, why;
  switch (sim::read_input_file(path, kMaxTopologyFile, &text, &why)) {
    case sim::FileRead::kRead: break;
    case sim::FileRead::kTooLarge: throw InputError(path + ": larger than a topology file may be (1 MB)");
    case sim::FileRead::kCannotRead: throw InputError(path + ": cannot be read (" + why + ")");
  }
  std::vector<std::string> lines;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  // Checked here, so a fault is named by the file and its line.
  sim::pci::Model model;
  sim::ports::Setup setup;
  sim::ports::Tables tables;
  std::string error;
  if (!sim::pci::build_topology(lines, model, setup, tables, &error, path)) throw InputError(error);
  return lines;
}

// The three setup variables the driver reads, from an efivarfs folder (4
// attribute bytes, then the data). A missing file leaves the variable absent;
// the report says what the driver then reads.
json::Value setup_variables(const std::string& folder) {
  struct stat st = {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw InputError(folder + ": not a folder (--efivars takes an efivarfs folder)");
  const std::pair<const char16_t*, EFI_GUID> kVariables[] = {{u"PchSetup", setup_var::kPchSetupGuid},
                                                             {u"SaSetup", setup_var::kSaSetupGuid},
                                                             {u"Setup", setup_var::kSetupGuid}};
  json::Value list = json::Value::array();
  for (const auto& [name, guid] : kVariables) {
    const std::string path = folder + "/" + sim::Variables::efivarfs_name(name, guid);
    if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) continue;
    std::vector<uint8_t> bytes;
    std::string why;
    switch (sim::read_input_file(path, kMaxVariableFile, &bytes, &why)) {
      case sim::FileRead::kRead: break;
      case sim::FileRead::kTooLarge: throw InputError(path + ": larger than 1 MB, which no setup variable is");
      case sim::FileRead::kCannotRead: throw InputError(path + ": cannot be read (" + why + ")");
    }
    if (bytes.size() < 4) throw InputError(path + ": shorter than the 4 attribute bytes of an efivarfs file");
    json::Value v = json::Value::object();
    v.set("name", json::Value::string(sim::to_utf8(name)));
    v.set("guid", json::Value::string(sim::guid_to_string(guid)));
    v.set("attributes",
          json::Value::number(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24)));
    v.set("data", json::Value::string(sim::hex(bytes.data() + 4, bytes.size() - 4)));
    list.push(std::move(v));
  }
  return list;
}

// The scenario the inputs stand for.
json::Value padding_scenario(const PaddingOptions& o) {
  json::Value platform = json::Value::object();
  json::Value hobs = json::Value::array();
  json::Value skip = json::Value::object();
  skip.set("guid", json::Value::string("EFI_SETTLE_SKIP_HOB"));
  hobs.push(std::move(skip));
  platform.set("hobs", std::move(hobs));
  if (!o.dumps.empty()) {
    json::Value dumps = json::Value::array();
    for (const std::string& d : o.dumps) {
      // Read here, so a fault is named by the dump itself.
      std::vector<sim::pci::DumpedFunction> functions;
      std::string error;
      if (!sim::pci::read_config_dump(d, &functions, &error)) throw InputError(error);
      dumps.push(json::Value::string(absolute(d)));
    }
    platform.set("pci_config_dump", std::move(dumps));
  }
  if (!o.topology.empty()) {
    json::Value lines = json::Value::array();
    for (const std::string& line : topology_lines(o.topology)) lines.push(json::Value::string(line));
    json::Value hotplug = json::Value::object();
    hotplug.set("topology", std::move(lines));
    platform.set("hotplug", std::move(hotplug));
  }
  if (!o.efivars.empty()) platform.set("variables", setup_variables(o.efivars));
  if (!o.sideband.empty()) {
    json::Value physical = json::Value::array();
    for (const Sideband& s : o.sideband) {
      json::Value u32 = json::Value::object();
      u32.set("u32", json::Value::number(s.value));
      json::Value p = json::Value::object();
      p.set("address", json::Value::number(kSidebandWindow + (s.port_identifier << 16)));
      p.set("data", std::move(u32));
      physical.push(std::move(p));
    }
    platform.set("physical", std::move(physical));
  }
  json::Value start = json::Value::object();
  start.set("do", json::Value::string("start"));
  start.set("driver", json::Value::string("hotplug-padding-driver"));
  start.set("expect", json::Value::string("EFI_SUCCESS"));
  json::Value enumerate = json::Value::object();
  enumerate.set("do", json::Value::string("hotplug.enumerate_config_space"));
  json::Value steps = json::Value::array();
  steps.push(std::move(start));
  steps.push(std::move(enumerate));
  json::Value scenario = json::Value::object();
  scenario.set("description", json::Value::string("the padding of every port"));
  scenario.set("platform", std::move(platform));
  scenario.set("steps", std::move(steps));
  return scenario;
}

json::Value inputs_json(const PaddingOptions& o) {
  json::Value in = json::Value::object();
  json::Value dumps = json::Value::array();
  for (const std::string& d : o.dumps) dumps.push(json::Value::string(d));
  in.set("dumps", std::move(dumps));
  in.set("topology", o.topology.empty() ? json::Value::null() : json::Value::string(o.topology));
  in.set("efivars", o.efivars.empty() ? json::Value::null() : json::Value::string(o.efivars));
  json::Value sideband = json::Value::array();
  for (const Sideband& s : o.sideband) {
    json::Value v = json::Value::object();
    v.set("port_identifier", json::Value::number(s.port_identifier));
    v.set("value", json::Value::number(s.value));
    sideband.push(std::move(v));
  }
  in.set("sideband", std::move(sideband));
  return in;
}

using html::member_of;

// The report: the enumeration's details, with what was read and the warnings.
json::Value padding_report(const PaddingOptions& o, const BootReport& boot) {
  json::Value root = report_object("padding");
  root.set("inputs", inputs_json(o));
  json::Value warnings = json::Value::array();
  for (const std::string& w : boot.warnings) warnings.push(json::Value::string(w));
  if (!o.dumps.empty() && o.sideband.empty())
    warnings.push(json::Value::string(
        "no sideband register given (--sideband ID=VALUE): a chipset root port the setup lists is looked for at "
        "the function its register reads, all ones here, so function 7; give the registers 0x80 to 0x85 as the "
        "platform sets them"));
  root.set("warnings", std::move(warnings));
  const StepReport* start = boot.steps.size() > 0 ? &boot.steps[0] : nullptr;
  const StepReport* enumerate = boot.steps.size() > 1 ? &boot.steps[1] : nullptr;
  root.set("driver_start", json::Value::string(start ? start->result : "not run"));
  const json::Value empty = json::Value::array();
  const json::Value& details = enumerate ? enumerate->details : empty;
  root.set("enumeration", json::Value::string(enumerate ? enumerate->result : "not run"));
  root.set("setup_variables", member_of(details, "setup_variables").is(json::Type::kArray)
                                  ? member_of(details, "setup_variables")
                                  : json::Value::array());
  root.set("root_hpcs", member_of(details, "root_hpcs").is(json::Type::kArray) ? member_of(details, "root_hpcs")
                                                                               : json::Value::array());
  const json::Value& bridges = member_of(details, "bridges");
  root.set("ports", bridges.is(json::Type::kArray) ? bridges : json::Value::array());
  size_t asked = 0, padded = 0;
  if (bridges.is(json::Type::kArray))
    for (const json::Value& b : bridges.items()) {
      asked += member_of(b, "asked").as_bool() ? 1 : 0;
      padded += member_of(b, "padding").is(json::Type::kObject) ? 1 : 0;
    }
  const size_t total = bridges.is(json::Type::kArray) ? bridges.items().size() : 0;
  root.set("summary",
           json::Value::string(std::to_string(total) + (total == 1 ? " bridge, " : " bridges, ") +
                               std::to_string(asked) + " asked for padding, " + std::to_string(padded) + " answered"));
  return root;
}

std::string padding_text(const json::Value& r) {
  std::string out = "Padding of each port, as hotplug-padding-driver answers the PCI bus driver\n";
  const json::Value& in = member_of(r, "inputs");
  for (const json::Value& d : member_of(in, "dumps").items()) out += "configuration dump: " + d.text() + "\n";
  if (member_of(in, "topology").is(json::Type::kString)) out += "topology: " + member_of(in, "topology").text() + "\n";
  const json::Value& efivars = member_of(in, "efivars");
  const std::string variables_source = efivars.is(json::Type::kString) ? "from " + efivars.text() : "none given";
  for (const json::Value& s : member_of(in, "sideband").items()) {
    char text[64];
    std::snprintf(text, sizeof text, "sideband register 0x%02llX: 0x%08llX\n",
                  static_cast<unsigned long long>(member_of(s, "port_identifier").as_u64().value_or(0)),
                  static_cast<unsigned long long>(member_of(s, "value").as_u64().value_or(0)));
    out += text;
  }
  for (const json::Value& w : member_of(r, "warnings").items()) out += "warning: " + w.text() + "\n";
  out += "driver start: " + member_of(r, "driver_start").text() + "\n";
  out += "setup variables (" + variables_source + "), as the driver reads them:\n";
  for (const json::Value& v : member_of(r, "setup_variables").items())
    out += "  " + member_of(v, "name").text() + ": " + member_of(v, "description").text() + "\n";
  const std::vector<json::Value>& hpcs = member_of(r, "root_hpcs").items();
  out += "root hot-plug controllers:" + std::string(hpcs.empty() ? " none" : "") + "\n";
  for (const json::Value& h : hpcs) out += "  " + h.text() + "\n";
  out += "ports:\n";
  for (const json::Value& b : member_of(r, "ports").items()) {
    const uint64_t depth = member_of(b, "depth").as_u64().value_or(0);
    std::string line = "  " + std::string(2 * (depth < 32 ? depth : 32), ' ') + member_of(b, "pci").text() + " " +
                       member_of(b, "path").text() + " " + html::port_kind(b);
    if (member_of(b, "padding").is(json::Type::kObject))
      line += ": " + member_of(member_of(b, "padding"), "text").text();
    else if (member_of(b, "asked").as_bool())
      line += ": " + member_of(b, "status").text();
    out += line + "\n";
  }
  if (member_of(r, "ports").items().empty()) out += "  no PCI-to-PCI bridge in configuration space\n";
  return out + member_of(r, "summary").text() + "\n";
}

int padding(const PaddingOptions& o) {
  const std::string scenario_text = json::write(padding_scenario(o));
  const Scenario scenario = parse_scenario(scenario_text, absolute("padding"), o.run);
  BootOptions boot;
  boot.run = o.run;
  const BootReport report = run_boot(scenario, boot);
  const json::Value r = padding_report(o, report);
  if (!o.html.empty()) html::write_page(o.html, html::padding_page(r));
  const std::string out = o.json ? json::write(r) + "\n" : padding_text(r);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return report.exit_code();
}

std::function<int()> define(CLI::App& command) {
  auto a = std::make_shared<PaddingArguments>();
  command
      .add_option("DUMP", a->dumps,
                  "a configuration dump: lspci -xxxx text, a sysfs config file (named DDDD:BB:DD.F) or a folder "
                  "of them such as /sys/bus/pci/devices (as root: other users see 64 bytes of each function)")
      ->type_name("FILE");
  command
      .add_option("--topology", a->topology,
                  "a topology file instead of a dump (" + std::string(sim::pci::kTopologyWords) + ")")
      ->type_name("FILE");
  command
      .add_option("--efivars", a->efivars,
                  "read PchSetup, SaSetup and Setup from an efivarfs folder (a variable it lacks: absent)")
      ->type_name("DIR");
  command
      .add_option("--sideband", a->sideband,
                  "set the sideband register 0xFD000000 + (ID << 16) (the chipset root ports' functions: 0x80 to "
                  "0x85); repeatable")
      ->type_name("ID=VALUE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);  // one value each time, so DUMP names after it stay dumps
  command.add_flag("--native", a->native, "run the natively linked driver instead of the shipped image");
  command.add_flag("--json", a->json, "print the report as one JSON object");
  command.add_option("--html", a->html, "also write a page with the tree of ports drawn to scale")->type_name("FILE");
  command.add_option("--images", a->images, "take hotplug-padding-driver.efi from DIR instead of the tool's own")
      ->type_name("DIR");
  return [a] { return padding(options_from(*a)); };
}

DXE_HOST_COMMAND(Command{
    "padding",
    "says how much hotplug-padding-driver reserves behind each port of a machine",
    {"Says how much bus numbers, memory, prefetchable memory and I/O hotplug-padding-driver reserves behind each "
     "port of a machine given as a configuration dump or a topology file, with its setup variables and sideband "
     "values: runs the shipped image (--native: the linked driver) and prints the tree of ports with their "
     "padding (--json: one object; --html: a page with the tree drawn to scale).",
     "Exit 0: the driver answered; 1: it failed or faulted; 2: bad input."},
    define});

}  // namespace
}  // namespace dxe_host
