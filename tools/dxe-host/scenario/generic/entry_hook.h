// Steps run inside a driver's entry: the "start" step's "before_installation"
// list runs when the driver first asks the boot services to install a protocol,
// after its start-up steps and before the installation, the same way through
// the loader and natively (the hook sits in the simulated boot services).
//
//   {"do": "start", "driver": "image-security-driver",
//    "before_installation": [{"do": "install_protocol", "guid": "VERIFICATION_TRIGGER_PROTOCOL"}]}
#pragma once

#include <string>
#include <vector>

#include "tools/dxe-host/core/registry.h"

namespace dxe_host {

class EntryHook {
 public:
  // Reads member `key` (an array of steps) of `args`; empty when absent.
  static EntryHook prepare(const Args& args, const std::string& key);
  bool empty() const { return steps_.empty(); }

  // Arms the hook on the platform; the steps run at the driver's first protocol installation.
  void arm(Run& run) const;
  // Disarms it and adds what the steps did to the start step's report.
  void report(Run& run, StepResult& into) const;

 private:
  struct Step {
    std::string kind;
    std::string note;
    std::string expect;
    StepAction action;
  };
  std::vector<Step> steps_;
  std::shared_ptr<std::vector<StepResult>> results_ = std::make_shared<std::vector<StepResult>>();
  std::shared_ptr<bool> ran_ = std::make_shared<bool>(false);
};

}  // namespace dxe_host
