// dxe-host boot [--native] [--json] [--calls] [--dump-variables DIR] [--html FILE] [--images DIR] [SCENARIO.json]
#include <cstdio>
#include <memory>

#include "sim/input_file.h"
#include "tools/dxe-host/core/commands.h"
#include "tools/dxe-host/html/html.h"
#include "tools/dxe-host/scenario/boot.h"

namespace dxe_host {
namespace {

// What a scenario read from standard input is called in the report and in messages.
constexpr const char* kStandardInput = "standard input";

struct BootArguments {
  std::string scenario;
  bool native = false, json = false, calls = false;
  std::optional<std::string> dump_variables, images, html;
};

// The scenario text piped or redirected in, with the bound of a scenario file.
std::string standard_input_text() {
  std::string text, why;
  switch (sim::read_standard_input(16u << 20, &text, &why)) {
    case sim::FileRead::kRead: break;
    case sim::FileRead::kCannotRead: throw InputError(std::string(kStandardInput) + ": cannot be read (" + why + ")");
    case sim::FileRead::kTooLarge: throw InputError(std::string(kStandardInput) + ": larger than 16 MB");
  }
  return text;
}

std::string folder_option(const std::optional<std::string>& value, const std::string& option) {
  if (value->empty()) throw UsageError(option + (option == "--html" ? " needs a file" : " needs a folder"));
  return *value;
}

int boot(const BootArguments& a) {
  BootOptions options;
  options.run.mode = a.native ? Mode::kNative : Mode::kLoader;
  options.run.images_dir = a.images ? folder_option(a.images, "--images") : default_images_dir("--images");
  if (a.dump_variables) options.dump_variables = folder_option(a.dump_variables, "--dump-variables");
  const Scenario scenario = a.scenario == "-"    ? parse_scenario(standard_input_text(), kStandardInput, options.run)
                            : a.scenario.empty() ? load_scenario(default_scenario(), options.run)
                                                 : load_scenario(a.scenario, options.run);
  const BootReport report = run_boot(scenario, options);
  if (a.html) html::write_page(folder_option(a.html, "--html"), html::boot_page(render_json(report)));
  const std::string text = a.json ? json::write(render_json(report)) + "\n" : render_text(report, a.calls);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return report.exit_code();
}

std::function<int()> define(CLI::App& command) {
  auto a = std::make_shared<BootArguments>();
  command
      .add_option("SCENARIO.json", a->scenario,
                  "the scenario to run (- reads it from standard input, its files then taken relative to the "
                  "current folder; default: the bundled default.json)")
      ->type_name("FILE");
  command.add_flag("--native", a->native, "run the natively linked drivers instead of the shipped images");
  command.add_flag("--json", a->json, "print the report as one JSON object");
  command.add_flag("--calls", a->calls, "add the service calls of each step to the text report");
  command
      .add_option("--dump-variables", a->dump_variables,
                  "write the variable store after each step NNN into DIR/NNN/ in efivarfs form (000: before "
                  "the first step; DIR must be new or empty)")
      ->type_name("DIR");
  command
      .add_option("--html", a->html,
                  "also write the boot timeline, the PCI trees and every step as one self-contained HTML page")
      ->type_name("FILE");
  command.add_option("--images", a->images, "take the .efi images from DIR instead of the tool's own")
      ->type_name("DIR");
  return [a] { return boot(*a); };
}

DXE_HOST_COMMAND(Command{
    "boot",
    "runs a scenario on the simulated platform and prints the boot report",
    {"Runs a scenario (the bundled default when none is named) on the simulated platform: the shipped .efi images "
     "through the loader, or with --native the natively linked drivers, and prints the boot report: each step's "
     "result, its lines and what it changed; --calls adds the service calls of each step, --json gives everything "
     "as one object; --html writes the boot timeline, the PCI trees and every step as one self-contained page.",
     "Exit 0: every step went as expected; 1: an expectation failed or an image faulted; 2: bad input (the "
     "message names the file, line:column and what is wrong, and nothing runs)."},
    define});

}  // namespace
}  // namespace dxe_host
