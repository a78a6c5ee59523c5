// Test security handlers in the image security driver's own registry: each
// records its calls, answers with a given status (one per call, or the same for
// every call), and may register further handlers while it is being called.
// Registration goes through the driver's registration function: natively the
// linked one, through the loader the shipped image's, which the image exports
// under a stable C name. Every call shows in the "handlers" report section.
//
//   {"do": "security.handler", "name": "first", "mask": "0x01", "results": ["EFI_SUCCESS", "EFI_ACCESS_DENIED"],
//    "on_call": [{"call": 1, "register": [{"name": "late", "mask": "0x04"}]}]}
#include <array>
#include <cstdio>
#include <utility>

#include "security/registry.h"
#include "sim/text.h"
#include "tools/dxe-host/core/observer_lines.h"
#include "tools/dxe-host/core/path_args.h"
#include "tools/dxe-host/core/registry.h"
#include "tools/dxe-host/core/status_arg.h"

namespace dxe_host {
namespace {

constexpr const char* kDriver = "image-security-driver";
constexpr size_t kSlots = 32;

struct HandlerSpec {
  std::string name;
  UINT32 mask = 0;
  EFI_STATUS result = EFI_SUCCESS;                                     // after the listed results are used up
  std::vector<EFI_STATUS> results;                                     // one per call, in order
  std::vector<std::pair<unsigned, std::vector<HandlerSpec>>> on_call;  // at call N (1-based): register these
};

struct TestHandler {
  HandlerSpec spec;
  unsigned calls = 0;
};

using NativeRegister = EFI_STATUS (*)(security::SecurityHandler, UINT32);
using ImageHandler = EFI_STATUS(EFIAPI*)(UINT32, const EFI_DEVICE_PATH_PROTOCOL*, void*, UINTN, BOOLEAN);
using ImageRegister = EFI_STATUS(EFIAPI*)(ImageHandler, UINT32);

struct Handlers {
  std::vector<TestHandler> all;  // by slot
  std::vector<std::string> log;  // every call and registration, in order
  ImageRegister image_register = nullptr;
  bool loader = false;
};

// Handlers get no context, so each slot's function finds its handler here; set
// while a run has test handlers.
Handlers* g_handlers = nullptr;

EFI_STATUS register_spec(Handlers& h, const HandlerSpec& spec);

EFI_STATUS handle_call(size_t slot, UINT32 authentication_status, const EFI_DEVICE_PATH_PROTOCOL* file, void* buffer,
                       UINTN size, BOOLEAN boot_policy) {
  Handlers& h = *g_handlers;
  TestHandler& t = h.all[slot];
  const unsigned call = ++t.calls;
  const EFI_STATUS result = call <= t.spec.results.size() ? t.spec.results[call - 1] : t.spec.result;
  char head[96];
  std::snprintf(head, sizeof head, "%s call %u: AuthenticationStatus 0x%X, File ", t.spec.name.c_str(), call,
                authentication_status);
  h.log.push_back(head + describe_path(file) + ", FileBuffer " + (buffer ? "set" : "NULL") + ", FileSize " +
                  std::to_string(size) + ", BootPolicy " + std::to_string(boot_policy) + " -> " +
                  sim::status_name(result));
  // Copies: registering may add handlers and move the vector.
  std::vector<HandlerSpec> later;
  for (const auto& [at, specs] : t.spec.on_call)
    if (at == call) later.insert(later.end(), specs.begin(), specs.end());
  for (const HandlerSpec& spec : later) (void)register_spec(h, spec);
  return result;
}

template <size_t N>
EFI_STATUS native_slot(UINT32 a, const EFI_DEVICE_PATH_PROTOCOL* f, void* b, UINTN s, BOOLEAN p) {
  return handle_call(N, a, f, b, s, p);
}
template <size_t N>
EFI_STATUS EFIAPI image_slot(UINT32 a, const EFI_DEVICE_PATH_PROTOCOL* f, void* b, UINTN s, BOOLEAN p) {
  return handle_call(N, a, f, b, s, p);
}
template <size_t... N>
constexpr std::array<security::SecurityHandler, kSlots> native_slots(std::index_sequence<N...>) {
  return {native_slot<N>...};
}
template <size_t... N>
constexpr std::array<ImageHandler, kSlots> image_slots(std::index_sequence<N...>) {
  return {image_slot<N>...};
}
constexpr auto kNativeSlots = native_slots(std::make_index_sequence<kSlots>());
constexpr auto kImageSlots = image_slots(std::make_index_sequence<kSlots>());

EFI_STATUS register_spec(Handlers& h, const HandlerSpec& spec) {
  if (h.all.size() >= kSlots) {
    h.log.push_back("register " + spec.name + ": refused by the tool (at most 32 test handlers)");
    return EFI_OUT_OF_RESOURCES;
  }
  const size_t slot = h.all.size();
  h.all.push_back({spec, 0});
  const EFI_STATUS status = h.loader ? h.image_register(kImageSlots[slot], spec.mask)
                                     : security::register_security_handler(kNativeSlots[slot], spec.mask);
  char mask[16];
  std::snprintf(mask, sizeof mask, "0x%08X", spec.mask);
  h.log.push_back("register " + spec.name + " (mask " + mask + ") -> " + sim::status_name(status));
  return status;
}

HandlerSpec read_spec(const Args& a, int depth) {
  HandlerSpec s;
  s.name = a.string("name");
  const uint64_t mask = a.u64("mask");
  if (mask > 0xFFFFFFFFu) a.fail_at("mask", "is a 32-bit operation mask");
  s.mask = static_cast<UINT32>(mask);
  s.result = read_status_or(a, "result", EFI_SUCCESS);
  if (a.has("results")) {
    const auto& items = a.array("results");
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].is(json::Type::kString) || items[i].is(json::Type::kNumber)) {
        json::Value one = json::Value::object();
        one.set("status", items[i]);
        const Args wrapped(one, a.what() + ": \"results\"[" + std::to_string(i) + "]", a.base_folder(), &a.options());
        s.results.push_back(read_status(wrapped, "status"));
      } else {
        a.fail_at("results", "lists statuses (names or numbers)");
      }
    }
  }
  if (a.has("on_call")) {
    if (depth > 4) a.fail_at("on_call", "nests too deep (at most 4 levels)");
    for (const Args& c : a.objects("on_call")) {
      const uint64_t call = c.u64("call");
      if (call == 0 || call > 0xFFFFFFFFu) c.fail_at("call", "counts calls from 1");
      std::vector<HandlerSpec> specs;
      for (const Args& r : c.objects("register")) specs.push_back(read_spec(r, depth + 1));
      c.done();
      s.on_call.emplace_back(static_cast<unsigned>(call), std::move(specs));
    }
  }
  a.done();
  return s;
}

StepAction prepare_handler(const Args& args) {
  const HandlerSpec spec = read_spec(args, 0);
  const bool loader = args.options().mode == Mode::kLoader;
  return [spec, loader](Run& run) {
    const StartedDriver* driver = run.driver(kDriver);
    if (driver == nullptr) return StepResult::text("refused").line(std::string(kDriver) + " has not been started");
    Handlers& h = run.state<Handlers>();
    g_handlers = &h;
    h.loader = loader;
    if (loader) {
      uint64_t address = 0;
      std::string why = "the driver is not a loaded image";
      if (driver->image == nullptr || !driver->image->export_address(security::kRegisterHandlerExport, &address, &why))
        return StepResult::text("refused").line("no registration entry in the image: " + why);
      h.image_register = reinterpret_cast<ImageRegister>(address);
    }
    // The registration shows in the "handlers" section with every call.
    return StepResult::of_status(register_spec(h, spec));
  };
}

DXE_HOST_STEP(StepKind{
    "security.handler",
    "registers a test security handler in the driver's registry",
    prepare_handler,
    {{"name", "its name in the report"},
     {"mask", "its operation mask"},
     {"result", "what it returns (default EFI_SUCCESS)"},
     {"results", "what it returns call by call, before \"result\" applies"},
     {"on_call", "[{\"call\": N, \"register\": [handlers]}]: registers more while called the Nth time"}}});

// Every call of a test handler (and registration from inside one) in the step.
class HandlersObserver : public Observer {
 public:
  void before(Run& run) override { seen_ = run.state<Handlers>().log.size(); }
  void after(Run& run, ReportSection& out) override {
    const auto& log = run.state<Handlers>().log;
    if (log.size() > seen_) report_lines({log.begin() + static_cast<long>(seen_), log.end()}, out);
  }

 private:
  size_t seen_ = 0;
};
DXE_HOST_OBSERVER(ObserverKind{"handlers", 36, [] { return std::unique_ptr<Observer>(new HandlersObserver); }});

}  // namespace
}  // namespace dxe_host
