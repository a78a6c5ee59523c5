// Work in forked child processes, several at a time, for the host tools: each
// child runs one job and writes its result on a pipe, the parent reads what the
// children send as it comes (poll), and learns how each ended. A child keeps
// what can go wrong in it (a crash, a sanitizer abort, a hang, module state of
// the natively linked drivers) to itself.
//
//   dxe_host::WorkerPool pool;
//   pool.parallel = 4;
//   pool.run(jobs, [&](size_t job, int out) { return write_all(out, result(job)) ? 0 : 3; },
//            [&](size_t job, std::string_view bytes) { ... },
//            [&](size_t job, const dxe_host::WorkerEnd& end) { ... });
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dxe_host {

// How a child ended.
struct WorkerEnd {
  int status = 0;       // as waitpid gives it
  bool killed = false;  // by the pool, past its time
  std::string err;      // its standard error, when the pool keeps it
  bool exited_zero() const;
  // "" for an exit with status 0; else "ended by signal 9 (Killed)", "exit status 3",
  // "killed after 60 s".
  std::string problem(unsigned timeout_seconds) const;
};

struct WorkerPool {
  unsigned parallel = 1;         // children at a time
  unsigned timeout_seconds = 0;  // a child running longer is killed (0: no limit)
  bool keep_stderr = false;      // false: the children's standard error is the parent's

  // The child's work for one job, writing its output to `out`; its result is
  // the child's exit status.
  using Work = std::function<int(size_t job, int out)>;
  using Output = std::function<void(size_t job, std::string_view bytes)>;
  using End = std::function<void(size_t job, const WorkerEnd& end)>;

  // Runs jobs 0 .. count-1, in order, at most `parallel` at once. output gets
  // each child's bytes as they arrive, end how the child ended, once all its
  // output is read. A message when a pipe or a child cannot be had (the children
  // started by then are still waited for, and no further job starts).
  std::optional<std::string> run(size_t count, const Work& work, const Output& output, const End& end) const;
};

// Writes all of bytes; false when the pipe is gone.
bool write_all(int fd, std::string_view bytes);

// One function run in a child process: what it returned, and how the child
// ended ("" when it exited with status 0).
std::string run_in_child(const std::function<std::string()>& fn, std::string* problem);

}  // namespace dxe_host
