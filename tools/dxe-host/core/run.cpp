#include "tools/dxe-host/core/run.h"

namespace dxe_host {

Run::Run(const Options& options) : options_(options), platform_(std::make_unique<sim::Platform>()) {}

Run::~Run() {
  runner_.reset();
  state_.clear();
}

sim::pe::Runner* Run::runner(std::string* error) {
  if (runner_ == nullptr) runner_ = sim::pe::Runner::create(*platform_, error);
  return runner_.get();
}

sim::pe::Outcome Run::guarded(const std::function<void()>& fn) {
  if (options_.mode == Mode::kLoader) {
    std::string error;
    if (sim::pe::Runner* r = runner(&error)) return r->run(fn);
    sim::pe::Outcome o;
    o.kind = sim::pe::Outcome::Kind::kFaulted;
    o.what = error;
    return o;
  }
  sim::pe::Outcome o;
  if (platform_->run_until_halt(fn)) {
    o.kind = sim::pe::Outcome::Kind::kHalted;
    o.what = "platform halted";
  }
  return o;
}

const StartedDriver* Run::driver(const std::string& name) const {
  for (const StartedDriver& d : drivers_)
    if (d.name == name) return &d;
  return nullptr;
}

void* Run::locate(const EFI_GUID& guid) {
  void* interface = nullptr;
  if (EFI_ERROR(platform_->protocols.locate_protocol(guid, nullptr, &interface))) return nullptr;
  return interface;
}

}  // namespace dxe_host
