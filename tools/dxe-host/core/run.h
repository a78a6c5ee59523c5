// What a running scenario gives its steps: the simulated platform, the mode
// (shipped images through the loader, or the natively linked drivers), the
// drivers started so far, named handles and per-area state.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/pe/runner.h"
#include "sim/platform.h"
#include "sim/typed_store.h"
#include "tools/dxe-host/core/json.h"

namespace dxe_host {

enum class Mode { kLoader, kNative };

struct Options {
  Mode mode = Mode::kLoader;
  std::string images_dir;  // where the .efi images are
};

struct StartedDriver {
  std::string name;  // "image-security-driver", or the image file name
  EFI_HANDLE image_handle = nullptr;
  EFI_STATUS status = EFI_NOT_STARTED;
  const sim::pe::LoadedImage* image = nullptr;  // loader mode only
};

class Run {
 public:
  explicit Run(const Options& options);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  sim::Platform& platform() { return *platform_; }
  Mode mode() const { return options_.mode; }
  const Options& options() const { return options_; }
  // The image runner (loader mode); created on first use. nullptr with *error
  // when the physical windows cannot be mapped.
  sim::pe::Runner* runner(std::string* error);

  // Runs fn where driver code may run: through the runner's traps in loader mode,
  // under the native halt catcher otherwise. Every step runs inside this already;
  // steps only need it for work they do outside their action.
  sim::pe::Outcome guarded(const std::function<void()>& fn);

  std::vector<StartedDriver>& drivers() { return drivers_; }
  const StartedDriver* driver(const std::string& name) const;

  // Handles named by steps ("handle": "trigger" on install_protocol).
  std::map<std::string, EFI_HANDLE>& handles() { return handles_; }

  // State an area keeps between its steps, one object per type (an area
  // declares a type of its own for it), created on first use:
  //   auto& fv = run.state<FirmwareVolumes>();
  template <typename T>
  T& state() {
    return state_.get<T>();
  }

  // The first interface installed for a protocol, or nullptr.
  void* locate(const EFI_GUID& guid);

  // Details a step records before it calls driver code, so that its report has
  // them even when the call halts the platform or faults; emptied before each step.
  json::Value& early_details() { return early_details_; }

  // Warnings a platform section's set-up gives about its input, for the report.
  std::vector<std::string>& warnings() { return warnings_; }

  bool stopped() const { return stopped_; }
  void stop() { stopped_ = true; }

 private:
  Options options_;
  // The runner must go before the platform it serves.
  std::unique_ptr<sim::Platform> platform_;
  std::unique_ptr<sim::pe::Runner> runner_;
  std::vector<StartedDriver> drivers_;
  std::map<std::string, EFI_HANDLE> handles_;
  sim::TypedStore state_;
  std::vector<std::string> warnings_;
  json::Value early_details_ = json::Value::object();
  bool stopped_ = false;
};

}  // namespace dxe_host
