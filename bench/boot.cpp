// CPU time to start the three drivers and to run the default scenario, through
// the loader (the shipped .efi images) and natively. Each iteration runs in a
// fresh child process, as dxe-host does: the native drivers' module state starts
// at zero, and the loader's set-up (physical windows, handlers) is counted. The
// time reported is the child's process CPU time (user + system) from reading the
// scenario to the rendered report.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tools/dxe-host/scenario/boot.h"
#include "tools/dxe-host/scenario/scenario.h"

namespace {

constexpr const char* kStartThree = R"({"steps": [
  {"do": "start", "driver": "image-security-driver"},
  {"do": "start", "driver": "hotplug-padding-driver"},
  {"do": "start", "driver": "quillon-boot-driver"}]})";

double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Sample {
  double seconds = -1;
  int steps = 0;
};

// Runs one boot in a child; its CPU time, or -1 when it failed.
Sample boot_in_child(dxe_host::Mode mode, bool default_scenario) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Sample s;
    const double start = cpu_seconds();
    try {
      dxe_host::BootOptions options;
      options.run.mode = mode;
      options.run.images_dir = DXE_EFI_DIR;
      const dxe_host::Scenario scenario =
          default_scenario ? dxe_host::load_scenario(DXE_SOURCE_DIR "/scenarios/default.json", options.run)
                           : dxe_host::parse_scenario(kStartThree, "start-three.json", options.run);
      const dxe_host::BootReport report = dxe_host::run_boot(scenario, options);
      const std::string text = dxe_host::render_text(report);
      benchmark::DoNotOptimize(text.data());
      s.seconds = cpu_seconds() - start;
      s.steps = static_cast<int>(report.steps.size());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "boot failed: %s\n", e.what());
    }
    ssize_t ignored = write(fds[1], &s, sizeof s);
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  Sample s;
  if (read(fds[0], &s, sizeof s) != static_cast<ssize_t>(sizeof s)) s = {};
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return s;
}

void boot(benchmark::State& state, dxe_host::Mode mode, bool default_scenario) {
  int steps = 0;
  for (auto _ : state) {
    const Sample s = boot_in_child(mode, default_scenario);
    if (s.seconds < 0) {
      state.SkipWithError("the boot failed");
      return;
    }
    state.SetIterationTime(s.seconds);
    steps = s.steps;
  }
  state.counters["steps"] = steps;
}

BENCHMARK_CAPTURE(boot, start_three_loader, dxe_host::Mode::kLoader, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(boot, start_three_native, dxe_host::Mode::kNative, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(boot, default_scenario_loader, dxe_host::Mode::kLoader, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(boot, default_scenario_native, dxe_host::Mode::kNative, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
