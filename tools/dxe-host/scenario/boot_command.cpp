// dxe-host boot [SCENARIO.json] [--native] [--json] [--calls] [--dump-variables DIR] [--images DIR]
#include <cstdio>

#include "tools/dxe-host/scenario/boot.h"
#include "tools/dxe-host/core/commands.h"

#ifndef DXE_SOURCE_DIR
#define DXE_SOURCE_DIR "."
#endif
#ifndef DXE_EFI_DIR
#define DXE_EFI_DIR DXE_SOURCE_DIR "/build/efi"
#endif

namespace dxe_host {
namespace {

std::string option_value(const std::vector<std::string>& args, size_t& i) {
  if (i + 1 >= args.size() || args[i + 1].empty()) throw UsageError(args[i] + " needs a folder");
  return args[++i];
}

int boot(const std::vector<std::string>& args) {
  BootOptions options;
  options.run.images_dir = DXE_EFI_DIR;
  bool as_json = false;
  bool with_calls = false;
  std::string scenario_path;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--native") {
      options.run.mode = Mode::kNative;
    } else if (a == "--json") {
      as_json = true;
    } else if (a == "--calls") {
      with_calls = true;
    } else if (a == "--dump-variables") {
      options.dump_variables = option_value(args, i);
    } else if (a == "--images") {
      options.run.images_dir = option_value(args, i);
    } else if (!a.empty() && a[0] == '-') {
      throw UsageError("unknown option \"" + a + "\"");
    } else if (!scenario_path.empty()) {
      throw UsageError("one scenario at a time (got \"" + scenario_path + "\" and \"" + a + "\")");
    } else {
      scenario_path = a;
    }
  }
  if (scenario_path.empty()) scenario_path = DXE_SOURCE_DIR "/scenarios/default.json";

  const Scenario scenario = load_scenario(scenario_path, options.run);
  const BootReport report = run_boot(scenario, options);
  const std::string text = as_json ? json::write(render_json(report)) + "\n" : render_text(report, with_calls);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return report.exit_code();
}

DXE_HOST_COMMAND(Command{
    "boot", "boot [SCENARIO.json] [--native] [--json] [--calls] [--dump-variables DIR] [--images DIR]",
    "runs a scenario (the bundled default when none is named) on the simulated platform, the shipped .efi images "
    "through the loader (--native: the natively linked drivers), and prints the boot report: each step's result, "
    "its lines and what it changed; --calls adds the service calls of each step, --json gives everything as one "
    "object (exit 0: as expected, "
    "1: an expectation failed or an image faulted, 2: bad input); --dump-variables writes the variable store "
    "after each step NNN into DIR/NNN/ in efivarfs form (000: before the first step; DIR must be new or empty)",
    boot});

}  // namespace
}  // namespace dxe_host
