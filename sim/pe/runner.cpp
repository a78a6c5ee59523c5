#include "sim/pe/runner.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/pe/instructions.h"
#include "sim/platform.h"
#include "sim/regular_file.h"

namespace sim::pe {
namespace {

// The handlers run on this stack and build their message strings there as well.
constexpr size_t kAltStackSize = 256 * 1024;
// Bounds g.ranges. adopt does not check it, so its callers compare images_.size() with it first.
constexpr size_t kMaxImages = 64;
// The order matters: the position of a signal here is also its slot in g.previous.
constexpr int kTrapSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
// Bit 9 of RFLAGS, the interrupt enable flag (0x200).
constexpr uint64_t kInterruptFlag = 1u << 9;

// Where an ending run unwinds to; one per active Runner::run, innermost first.
struct Frame {
  // Filled by sigsetjmp with the signal mask saved, so jumping here out of a handler also unblocks
  // the signals that handler had blocked.
  sigjmp_buf target;
  Outcome outcome;
  Frame* previous = nullptr;
};

// Half-open: start belongs to the image, end does not.
struct Range {
  uint64_t start;
  uint64_t end;
};

// What the signal handlers see. The image ranges are a fixed table so that the
// asynchronous watchdog can tell "inside an image" without touching containers
// the interrupted code might be changing.
struct TrapState {
  Runner* runner = nullptr;
  Frame* frame = nullptr;
  Range ranges[kMaxImages] = {};
  // Entries below this count are complete. adopt raises it last, because a watchdog tick can read
  // the table between two statements.
  volatile sig_atomic_t range_count = 0;
  // Consecutive watchdog ticks that found the instruction pointer inside an image.
  unsigned long stuck_ticks = 0;
  unsigned long stuck_limit_ticks = 0;
  timer_t timer = {};
  bool timer_created = false;
  // One slot for each trap signal, in kTrapSignals order, then one more for the watchdog signal.
  struct sigaction previous[sizeof kTrapSignals / sizeof kTrapSignals[0] + 1] = {};
  stack_t previous_stack = {};
};
TrapState g;

// A function rather than a constant, since SIGRTMIN is evaluated at run time.
int watchdog_signal() { return SIGRTMIN; }

std::string hex(uint64_t v) {
  // The longest result is "0x" and 16 digits plus the terminator, 19 bytes.
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

// The result also indexes Runner::images(), because adopt gives an image the same position in
// both; -1 means no image holds the address.
int image_index_at(uint64_t address) {
  for (sig_atomic_t i = 0; i < g.range_count; ++i)
    if (address >= g.ranges[i].start && address < g.ranges[i].end) return static_cast<int>(i);
  return -1;
}

const LoadedImage* image_at_address(uint64_t address) {
  const int i = image_index_at(address);
  return i < 0 ? nullptr : g.runner->images()[static_cast<size_t>(i)].get();
}

// Reads memory that may not be mapped, without faulting.
bool safe_read(uint64_t address, void* out, size_t length) {
  // The kernel does the copying, so an unmapped address gives an error or a short count instead of
  // a signal. Both count as failure.
  iovec local{out, length};
  iovec remote{reinterpret_cast<void*>(address), length};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(length);
}

std::string code_bytes(const LoadedImage& image, uint64_t rip) {
  std::string text;
  // At most four bytes, stopping where the code ends so that the dump itself cannot read past it.
  for (unsigned i = 0; i < 4 && image.in_code(rip + i); ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%s%02X", i ? " " : "", reinterpret_cast<const uint8_t*>(rip)[i]);
    text += b;
  }
  return text;
}

// Jumps out of the signal handler to the innermost run. The outcome is stored in the frame first,
// since nothing after the jump executes here.
[[noreturn]] void end_run(Outcome outcome) {
  if (g.frame == nullptr) {
    // Image code ran outside Runner::run: nowhere to unwind to.
    const std::string text = "sim/pe: " + outcome.describe() + " outside a guarded run\n";
    ssize_t ignored = write(2, text.data(), text.size());
    (void)ignored;
    std::abort();
  }
  g.frame->outcome = std::move(outcome);
  siglongjmp(g.frame->target, 1);
}

// Must be called with an address inside the image: the offset is the plain difference from its
// base.
Outcome at_image(Outcome::Kind kind, const LoadedImage& image, uint64_t address, std::string what) {
  Outcome o;
  o.kind = kind;
  o.what = std::move(what);
  o.image = image.name();
  o.offset = address - reinterpret_cast<uint64_t>(image.base());
  o.where = image.describe(address);
  return o;
}

// Sets the same flag as the native halt hook, so a caller sees a halted platform whichever build
// stopped.
[[noreturn]] void halt_at(const LoadedImage& image, uint64_t rip) {
  g.runner->platform().hardware.halted = true;
  end_run(at_image(Outcome::Kind::kHalted, image, rip, "platform halted"));
}

// Follows the x86-64 register rules. With RAX 0x1122334455667788 and value 0xAB, width 1 gives
// 0x11223344556677AB, width 2 gives 0x11223344556600AB and width 4 gives 0xAB.
void write_accumulator(greg_t* rax, unsigned width, uint32_t value) {
  const uint64_t old = static_cast<uint64_t>(*rax);
  uint64_t result = value;  // a 32-bit write clears the upper half
  if (width == 1) result = (old & ~0xFFull) | (value & 0xFF);
  if (width == 2) result = (old & ~0xFFFFull) | (value & 0xFFFF);
  *rax = static_cast<greg_t>(result);
}

// Emulates a trapped privileged instruction; false when it is not one we serve.
bool emulate(const LoadedImage& image, ucontext_t* uc) {
  greg_t* regs = uc->uc_mcontext.gregs;
  const uint64_t rip = static_cast<uint64_t>(regs[REG_RIP]);
  size_t available = 0;
  while (available < 15 && image.in_code(rip + available)) ++available;
  const TrappedInstruction d = decode_trapped(reinterpret_cast<const uint8_t*>(rip), available);
  Hardware& hw = g.runner->platform().hardware;
  switch (d.kind) {
    case TrappedInstruction::Kind::kPortIn: {
      const uint16_t port = d.port_in_dx ? static_cast<uint16_t>(regs[REG_RDX]) : d.port;
      write_accumulator(&regs[REG_RAX], d.width, hw.read_port32(port));
      break;
    }
    case TrappedInstruction::Kind::kCli:
      if (cli_after_flags_save(image, rip)) {
        // pushfq in user mode always shows IF set: give the saved flags the
        // virtual flag instead.
        auto* saved = reinterpret_cast<uint64_t*>(regs[REG_RSP]);
        *saved = hw.interrupts ? (*saved | kInterruptFlag) : (*saved & ~kInterruptFlag);
      }
      hw.interrupts = false;
      ++hw.interrupt_changes;
      break;
    case TrappedInstruction::Kind::kSti:
      hw.interrupts = true;
      ++hw.interrupt_changes;
      break;
    case TrappedInstruction::Kind::kHlt:
      // No interrupt ever arrives in the simulation: hlt stops for good.
      halt_at(image, rip);
    case TrappedInstruction::Kind::kUnknown: return false;
  }
  regs[REG_RIP] = static_cast<greg_t>(rip + d.length);
  return true;
}

std::string describe_fault(int sig, const siginfo_t* info, const ucontext_t* uc, const LoadedImage& image,
                           uint64_t rip) {
  const uint64_t address = reinterpret_cast<uint64_t>(info->si_addr);
  const uint64_t error_code = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_ERR]);
  switch (sig) {
    case SIGSEGV:
      if (info->si_code == SI_KERNEL) return "privileged or invalid instruction (" + code_bytes(image, rip) + ")";
      if (error_code & 16) return "instruction fetch from " + hex(address);
      if (error_code & 2)
        return "page fault writing " + hex(address) +
               (PhysicalWindows::in_window(address) ? " (the physical windows are read-only)" : "");
      return "page fault reading " + hex(address);
    case SIGBUS: return "bus error at " + hex(address);
    case SIGILL: return "invalid instruction (" + code_bytes(image, rip) + ")";
    case SIGFPE: return info->si_code == FPE_INTDIV ? "integer division by zero" : "arithmetic fault";
    case SIGTRAP: return "breakpoint (int3)";
    default: return "signal " + std::to_string(sig);
  }
}

// Hands a signal that no image caused to whoever handled it before install. The search for the
// slot has no end check, so sig must be one of kTrapSignals.
void forward(int sig, siginfo_t* info, void* context) {
  size_t index = 0;
  while (kTrapSignals[index] != sig) ++index;
  const struct sigaction& previous = g.previous[index];
  if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(sig, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
    return;
  }
  // Not ours: let the default action happen (the faulting instruction runs again).
  signal(sig, SIG_DFL);
  // After int3 the instruction pointer is already past the breakpoint, so returning would not trap
  // again; the signal has to be raised explicitly.
  if (sig == SIGTRAP) raise(sig);
}

void on_trap(int sig, siginfo_t* info, void* context) {
  // A mapped input file that shrank: its lost pages are zeros now (the reader
  // tells the change afterwards); run the instruction again.
  if (sig == SIGBUS && sim::recover_lost_file_page(info->si_addr)) return;
  // The first read of a window chunk: map it and run the instruction again.
  if (sig == SIGSEGV && info->si_code == SEGV_ACCERR && g.runner != nullptr &&
      g.runner->populate_window(reinterpret_cast<uint64_t>(info->si_addr)))
    return;
  auto* uc = static_cast<ucontext_t*>(context);
  const uint64_t rip = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
  const uint64_t at = sig == SIGTRAP ? rip - 1 : rip;  // int3 reports the byte after it
  const LoadedImage* image = g.runner != nullptr ? image_at_address(at) : nullptr;
  if (image == nullptr && g.runner != nullptr && sig == SIGSEGV && info->si_code != SI_KERNEL &&
      reinterpret_cast<uint64_t>(info->si_addr) == rip) {
    // A jump or call to an address that is not code: blame the image that called.
    uint64_t return_address = 0;
    const uint64_t rsp = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
    if (safe_read(rsp, &return_address, sizeof return_address)) {
      if (const LoadedImage* caller = image_at_address(return_address))
        end_run(
            at_image(Outcome::Kind::kFaulted, *caller, return_address, "call to " + hex(rip) + ", which is not code"));
    }
  }
  if (image == nullptr) {
    forward(sig, info, context);
    return;
  }
  if (sig == SIGSEGV && info->si_code == SI_KERNEL && emulate(*image, uc)) return;
  end_run(at_image(Outcome::Kind::kFaulted, *image, at, describe_fault(sig, info, uc, *image, at)));
}

void on_watchdog(int, siginfo_t*, void* context) {
  if (g.runner == nullptr) return;
  const auto* uc = static_cast<const ucontext_t*>(context);
  const uint64_t rip = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
  if (image_index_at(rip) < 0) {
    // A tick outside image code proves the image got back to the platform, so the count starts
    // over.
    g.stuck_ticks = 0;
    return;
  }
  // Inside image code nothing of the platform is half-done: safe to act here.
  const LoadedImage* image = image_at_address(rip);
  if (is_halt_loop(*image, rip)) halt_at(*image, rip);
  if (++g.stuck_ticks >= g.stuck_limit_ticks)
    end_run(at_image(Outcome::Kind::kFaulted, *image, rip,
                     "still running after " + std::to_string(g.runner->options().stuck_limit_ms) +
                         " ms without returning (watchdog)"));
}

// The first tick comes after one full period. A period of 1000 us becomes 0 s and 1000000 ns; a
// zero period would disarm the timer, which is why create replaces it.
void set_timer(unsigned period_us) {
  if (!g.timer_created) return;
  itimerspec spec = {};
  spec.it_interval.tv_sec = period_us / 1000000;
  spec.it_interval.tv_nsec = static_cast<long>(period_us % 1000000) * 1000;
  spec.it_value = spec.it_interval;
  timer_settime(g.timer, 0, &spec, nullptr);
}

}  // namespace

std::string Outcome::describe() const {
  switch (kind) {
    case Kind::kReturned: return "returned";
    case Kind::kHalted: return "platform halted";
    case Kind::kFaulted: return "fault: " + what + (where.empty() ? "" : " at " + where);
  }
  return "";
}

std::unique_ptr<Runner> Runner::create(Platform& platform, std::string* error, RunnerOptions options) {
  if (g.runner != nullptr) {
    if (error) *error = "another image runner is active";
    return nullptr;
  }
  if (options.watchdog_period_us == 0) options.watchdog_period_us = 1000;
  std::unique_ptr<Runner> runner(new Runner(platform, options));
  if (!runner->windows_.map(error) || !runner->install(error)) return nullptr;
  Runner* self = runner.get();
  // The hook holds a plain pointer to the runner, so the destructor has to clear it.
  platform.hardware.after_map = [self] { self->windows_.sync(self->platform_.hardware); };
  return runner;
}

bool Runner::install(std::string* error) {
  alt_stack_ = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (alt_stack_ == MAP_FAILED) {
    alt_stack_ = nullptr;
    if (error) *error = "cannot allocate the signal stack";
    return false;
  }
  stack_t stack = {};
  stack.ss_sp = alt_stack_;
  stack.ss_size = kAltStackSize;
  sigaltstack(&stack, &g.previous_stack);

  struct sigaction action = {};
  action.sa_sigaction = on_trap;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, watchdog_signal());
  size_t i = 0;
  for (int sig : kTrapSignals) sigaction(sig, &action, &g.previous[i++]);

  struct sigaction tick = {};
  tick.sa_sigaction = on_watchdog;
  tick.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&tick.sa_mask);
  sigaction(watchdog_signal(), &tick, &g.previous[i]);

  sigevent event = {};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = watchdog_signal();
  event._sigev_un._tid = gettid();
  g.timer_created = timer_create(CLOCK_MONOTONIC, &event, &g.timer) == 0;
  if (!g.timer_created) {
    if (error) *error = "cannot create the watchdog timer";
    return false;
  }
  g.stuck_limit_ticks = static_cast<unsigned long>(options_.stuck_limit_ms) * 1000 / options_.watchdog_period_us + 1;
  g.runner = this;
  g.range_count = 0;
  installed_ = true;
  // Armed for the runner's whole life: image code reached outside run() (a test
  // calling a protocol member directly) that halts or hangs then ends the process
  // with a message instead of spinning forever.
  set_timer(options_.watchdog_period_us);
  return true;
}

Runner::~Runner() {
  platform_.hardware.after_map = nullptr;
  if (installed_) {
    if (g.timer_created) timer_delete(g.timer);  // no tick after this
    g.timer_created = false;
    size_t i = 0;
    // Same index order as in install, so each signal gets its own earlier action back.
    for (int sig : kTrapSignals) sigaction(sig, &g.previous[i++], nullptr);
    sigaction(watchdog_signal(), &g.previous[i], nullptr);
    // The thread must stop using the alternate stack before it is unmapped below.
    sigaltstack(&g.previous_stack, nullptr);
    g.range_count = 0;
    g.runner = nullptr;
    g.frame = nullptr;
  }
  if (alt_stack_ != nullptr) munmap(alt_stack_, kAltStackSize);
}

LoadedImage* Runner::load(const std::string& path, std::string* error) {
  // Checked before loading, so a full table costs no file access and adopt stays within g.ranges.
  if (images_.size() >= kMaxImages) {
    if (error) *error = path + ": too many images loaded";
    return nullptr;
  }
  return adopt(LoadedImage::load_file(path, error));
}

LoadedImage* Runner::load(const std::string& name, const std::vector<uint8_t>& file, std::string* error) {
  if (images_.size() >= kMaxImages) {
    if (error) *error = name + ": too many images loaded";
    return nullptr;
  }
  return adopt(LoadedImage::load(name, file, error));
}

LoadedImage* Runner::adopt(std::unique_ptr<LoadedImage> image) {
  if (image == nullptr) return nullptr;
  const size_t index = images_.size();
  const uint64_t start = reinterpret_cast<uint64_t>(image->base());
  // The range and the image are stored before the count goes up, so a tick in between never finds
  // a range without its image.
  g.ranges[index] = {start, start + image->size()};
  images_.push_back(std::move(image));
  g.range_count = static_cast<sig_atomic_t>(index + 1);
  return images_[index].get();
}

LoadedImage* Runner::add(std::unique_ptr<LoadedImage> image, std::string* error) {
  // A null image returns null without setting *error.
  if (image == nullptr) return nullptr;
  if (images_.size() >= kMaxImages) {
    if (error) *error = image->name() + ": too many images loaded";
    return nullptr;
  }
  return adopt(std::move(image));
}

const LoadedImage* Runner::image_at(uint64_t address) const { return image_at_address(address); }

Outcome Runner::run(const std::function<void()>& body) {
  // Regions may have changed since the last run, so the windows are brought up to date before
  // image code can read them.
  windows_.sync(platform_.hardware);
  Frame frame;
  frame.previous = g.frame;
  // A jump from end_run skips the cleanup in run_until_halt and would leave halt_target pointing
  // into a dead stack frame, so it is put back below.
  std::jmp_buf* const saved_halt_target = platform_.halt_target;
  const bool outermost = frame.previous == nullptr;
  if (sigsetjmp(frame.target, 1) == 0) {
    g.frame = &frame;
    // A nested run keeps the count going, so it does not give the outer image extra time.
    if (outermost) g.stuck_ticks = 0;
    // The native halt unwinds to run_until_halt; the loaded images' halts and
    // faults unwind to the sigsetjmp above.
    if (platform_.run_until_halt(body)) {
      frame.outcome.kind = Outcome::Kind::kHalted;
      frame.outcome.what = "platform halted";
    }
  }
  // Reached after a normal return, a native halt and a jump from end_run alike; in the last case
  // end_run has already filled frame.outcome.
  g.frame = frame.previous;
  platform_.halt_target = saved_halt_target;
  return std::move(frame.outcome);
}

Outcome Runner::start(const LoadedImage& image, EFI_STATUS* status, EFI_HANDLE* image_handle) {
  *status = EFI_NOT_STARTED;
  EFI_IMAGE_ENTRY_POINT entry = image.entry();
  // If the entry point halts or faults, the assignment never happens and *status keeps
  // EFI_NOT_STARTED.
  return run([&] { *status = platform_.start_driver(entry, image_handle); });
}

}  // namespace sim::pe
