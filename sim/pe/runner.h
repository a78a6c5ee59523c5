// Runs shipped .efi images, unchanged, inside the simulated platform.
//
//   sim::Platform p;
//   std::string error;
//   auto runner = sim::pe::Runner::create(p, &error);
//   sim::pe::LoadedImage* image = runner->load("build/efi/hotplug-padding-driver.efi", &error);
//   EFI_STATUS status;
//   sim::pe::Outcome o = runner->start(*image, &status);
//   o = runner->run([&] { p.signal_event_group(sim::kEndOfDxeEventGroup); });
//
// While a run is active, what the images touch directly is served by
// trap-and-emulate: `in` (port 0x1808 and any other port) from
// sim::Hardware::read_port32, cli/sti on the virtual interrupt flag
// (sim::Hardware::interrupts), and the pushfq that saves the flags before a cli
// sees that virtual flag. Physical reads in the PCI configuration and sideband
// windows hit memory mapped at those addresses from
// sim::Hardware::physical_regions(). A watchdog samples the instruction pointer:
// an image spinning in a closed PAUSE loop (the halt) ends the run as "platform
// halted" and sets sim::Hardware::halted. Any other fault inside an image ends the
// run with its offset in the image. Either way the run unwinds to run(): the
// platform should be considered stopped after a halt or a fault. Image code
// reached outside run() is emulated too, but a halt or fault there ends the
// process with a message (there is nowhere to unwind to).
//
// One Runner at a time, with its Platform alive for as long as it is.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/uefi/system_table.h"
#include "sim/pe/image.h"
#include "sim/pe/windows.h"

namespace sim {
class Platform;
}

namespace sim::pe {

struct Outcome {
  enum class Kind { kReturned, kHalted, kFaulted };
  Kind kind = Kind::kReturned;
  std::string what;     // kFaulted: what happened ("page fault writing 0x10", ...)
  std::string where;    // "image.efi+0x1746 (.text+0x746)" when inside an image
  std::string image;    // name of the image it happened in, if any
  uint64_t offset = 0;  // offset in that image

  bool returned() const { return kind == Kind::kReturned; }
  bool halted() const { return kind == Kind::kHalted; }
  bool faulted() const { return kind == Kind::kFaulted; }
  // "returned", "platform halted", "fault: <what> at <where>".
  std::string describe() const;
};

struct RunnerOptions {
  // How often the watchdog samples the instruction pointer.
  unsigned watchdog_period_us = 1000;
  // An image that keeps running this long (without a halt loop, without
  // returning to the platform) is ended as a fault.
  unsigned stuck_limit_ms = 10000;
};

class Runner {
 public:
  // Installs the trap handlers and maps the physical windows; nullptr with *error
  // when another runner is active or the windows cannot be mapped.
  static std::unique_ptr<Runner> create(Platform& platform, std::string* error, RunnerOptions options = {});
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Reads, checks and maps an image; nullptr with *error ("<path>: <why>").
  LoadedImage* load(const std::string& path, std::string* error);
  LoadedImage* load(const std::string& name, const std::vector<uint8_t>& file, std::string* error);
  // Takes an image mapped before this runner existed (a fuzzer maps its image
  // and registers its coverage before the fuzzer installs its own signal handlers,
  // and creates the runner only afterwards); nullptr with *error when too many
  // images are loaded.
  LoadedImage* add(std::unique_ptr<LoadedImage> image, std::string* error);

  // Starts the image the way the DXE core does (a new image handle, the entry
  // point with the Microsoft x64 convention and the platform's system table).
  // *status receives the entry's result when it returned.
  Outcome start(const LoadedImage& image, EFI_STATUS* status, EFI_HANDLE* image_handle = nullptr);

  // Runs body with the traps armed. Image code that body reaches (protocol
  // members, event notifications) runs under the emulation; a halt or a fault ends
  // body early. The native halt (platform::halt) is caught too.
  Outcome run(const std::function<void()>& body);

  const std::vector<std::unique_ptr<LoadedImage>>& images() const { return images_; }
  // The loaded image holding the address, or nullptr.
  const LoadedImage* image_at(uint64_t address) const;
  Platform& platform() { return platform_; }
  const RunnerOptions& options() const { return options_; }
  // For the fault handler: maps the part of a physical window that a read
  // reached first; false when the fault there is a real one.
  bool populate_window(uint64_t address) { return windows_.populate(address); }

 private:
  Runner(Platform& platform, RunnerOptions options) : platform_(platform), options_(options) {}
  bool install(std::string* error);
  LoadedImage* adopt(std::unique_ptr<LoadedImage> image);

  Platform& platform_;
  RunnerOptions options_;
  PhysicalWindows windows_;
  std::vector<std::unique_ptr<LoadedImage>> images_;
  void* alt_stack_ = nullptr;
  bool installed_ = false;
};

}  // namespace sim::pe
