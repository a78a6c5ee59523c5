// What must hold after every step of a run with one injected failure, judged on
// the platform itself and against the same step of the fault-free run: published
// tables parse and lie in live pool blocks, load options of other owners stay,
// load options written are well formed, no pool block is leaked (every block is
// reachable from what the drivers keep: their module state, published tables,
// protocol interfaces, event contexts, and the blocks these point at), and no
// refusal turns into EFI_SUCCESS.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/dxe-host/scenario/boot.h"

namespace fault_sweep {

// What the checks compare across runs, taken after one step.
struct StepFacts {
  unsigned number = 0;
  std::string kind;
  std::string status;                         // "" when the step gave none
  std::map<std::string, std::string> others;  // load options of other owners: name -> data (hex)
  std::set<std::string> other_order_entries;  // "SysPrepOrder:0003", entries naming those options
  std::vector<std::string> unreachable;       // pool blocks nothing points at: "#12 (24 bytes, type 4)"
};

struct RunFacts {
  std::vector<StepFacts> steps;
};

// Watches one run: set-up state at start, each step after it ran.
class Watcher {
 public:
  // The fault-free run's facts (nullptr while taking them).
  // last_step: the number of the scenario's last step.
  Watcher(const RunFacts* baseline, unsigned last_step) : baseline_(baseline), last_step_(last_step) {}

  void start(dxe_host::Run& run);
  // fault_fired: the injected failure happened in this step (said with a leak).
  void after_step(dxe_host::Run& run, const dxe_host::StepReport& step, bool fault_fired);

  const RunFacts& facts() const { return facts_; }
  const std::vector<std::string>& violations() const { return violations_; }
  // Refusals of the fault-free run that this run answered with EFI_SUCCESS.
  const std::vector<std::string>& flips() const { return flips_; }

 private:
  void check_tables(dxe_host::Run& run, unsigned step);
  void check_options(dxe_host::Run& run, const StepFacts& now);
  const StepFacts* baseline_step(unsigned number) const;

  const RunFacts* baseline_;
  unsigned last_step_;
  RunFacts facts_;
  std::set<std::string> driver_tables_;  // GUIDs (as the call log writes them) a driver installed
  size_t calls_seen_ = 0;
  std::map<std::string, std::vector<uint8_t>> last_values_;  // load option and order variables, last seen
  std::vector<std::string> violations_;
  std::vector<std::string> flips_;
};

// Live pool blocks that nothing the drivers keep points at, directly or through
// other blocks (a conservative scan of every pointer-sized word).
std::vector<std::string> unreachable_blocks(dxe_host::Run& run);

// Why a load option's bytes are not an EFI_LOAD_OPTION, or "" when they are.
std::string load_option_problem(const std::vector<uint8_t>& data);

// The facts as JSON, to hand them from the process that took them to the sweep.
dxe_host::json::Value facts_to_json(const RunFacts& facts);
RunFacts facts_from_json(const dxe_host::json::Value& value);

}  // namespace fault_sweep
