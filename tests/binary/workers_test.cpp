// The host tools' worker pool: each job in a child of its own, at most so many at
// once, output handed back per job, and how each child ended, a crash or a kill
// included; verify-image's judging on top of it turns a worker killed by a
// signal into an error and gives no verdict.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "tools/dxe-host/core/workers.h"
#include "tools/dxe-host/verify/verify_image_workers.h"

namespace {

TEST(WorkerPool, EachJobsOutputAndEndComeBackToItsJob) {
  struct Job {
    const char* what;
    std::string out;
    int exit_status;
    int signal;  // the child kills itself with it, after its output (0: none)
    std::string problem;
  };
  const std::vector<Job> jobs = {
      {"ok", "first", 0, 0, ""},
      {"no output", "", 0, 0, ""},
      {"exit 3", "partial", 3, 0, "exit status 3"},
      {"killed", "before", 0, SIGKILL, "ended by signal 9 (Killed)"},
      {"aborted", "", 0, SIGABRT, "ended by signal 6 (Aborted)"},
      {"large", std::string(300000, 'x'), 0, 0, ""},
  };
  dxe_host::WorkerPool pool;
  pool.parallel = 2;
  pool.keep_stderr = true;
  std::map<size_t, std::string> out;
  std::map<size_t, dxe_host::WorkerEnd> ends;
  const auto failure = pool.run(
      jobs.size(),
      [&](size_t i, int fd) {
        (void)dxe_host::write_all(fd, jobs[i].out);
        std::fprintf(stderr, "job %zu\n", i);
        std::fflush(stderr);
        if (jobs[i].signal != 0) ::raise(jobs[i].signal);
        return jobs[i].exit_status;
      },
      [&](size_t i, std::string_view bytes) { out[i].append(bytes); },
      [&](size_t i, const dxe_host::WorkerEnd& end) { ends[i] = end; });
  EXPECT_FALSE(failure.has_value());
  ASSERT_EQ(ends.size(), jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(jobs[i].what);
    EXPECT_EQ(out[i], jobs[i].out);
    EXPECT_EQ(ends[i].problem(0), jobs[i].problem);
    EXPECT_EQ(ends[i].exited_zero(), jobs[i].problem.empty());
    EXPECT_EQ(ends[i].err, "job " + std::to_string(i) + "\n");
  }
}

TEST(WorkerPool, NoMoreChildrenThanAskedForRunAtOnce) {
  // The children count themselves in shared memory while they run.
  struct Count {
    std::atomic<int> live;
    std::atomic<int> most;
  };
  void* shared = ::mmap(nullptr, sizeof(Count), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* count = new (shared) Count{{0}, {0}};
  dxe_host::WorkerPool pool;
  pool.parallel = 3;
  size_t ended = 0;
  const auto failure = pool.run(
      12,
      [&](size_t, int) {
        const int now = ++count->live;
        int most = count->most.load();
        while (now > most && !count->most.compare_exchange_weak(most, now)) {
        }
        ::usleep(20000);  // long enough for the others to start beside it
        --count->live;
        return 0;
      },
      [](size_t, std::string_view) {}, [&](size_t, const dxe_host::WorkerEnd& end) { ended += end.exited_zero(); });
  EXPECT_FALSE(failure.has_value());
  EXPECT_EQ(ended, 12u);
  EXPECT_GE(count->most.load(), 1);
  EXPECT_LE(count->most.load(), 3);
  ::munmap(shared, sizeof(Count));
}

TEST(WorkerPool, AChildPastItsTimeIsKilled) {
  dxe_host::WorkerPool pool;
  pool.timeout_seconds = 1;
  dxe_host::WorkerEnd ended;
  const auto failure = pool.run(
      1,
      [](size_t, int) {
        for (;;) ::pause();
        return 0;
      },
      [](size_t, std::string_view) {}, [&](size_t, const dxe_host::WorkerEnd& end) { ended = end; });
  EXPECT_FALSE(failure.has_value());
  EXPECT_TRUE(ended.killed);
  EXPECT_EQ(ended.problem(1), "killed after 1 s");
}

// verify-image's judging: a worker ended by SIGKILL is an error naming the
// signal, whatever the others gave.
TEST(JudgeShares, AWorkerKilledBySignal9IsAnError) {
  const std::vector<std::vector<size_t>> shares = {{0}, {1}, {2}, {3}};
  const dxe_host::JudgeShare judge = [](const std::vector<size_t>& share,
                                        const std::function<void(size_t, dxe_host::Outcome)>& emit) {
    if (share[0] == 2) ::raise(SIGKILL);
    emit(share[0], dxe_host::Outcome{true, true, "fine", "text", "{}"});
    return std::optional<std::string>();
  };
  std::vector<dxe_host::Outcome> outcomes;
  EXPECT_EQ(dxe_host::judge_shares(shares, 4, judge, false, &outcomes), "a worker ended by signal 9");
  const dxe_host::JudgeShare fine = [](const std::vector<size_t>& share,
                                       const std::function<void(size_t, dxe_host::Outcome)>& emit) {
    for (size_t i : share) emit(i, dxe_host::Outcome{true, i != 1, "r" + std::to_string(i), "", "{}"});
    return std::optional<std::string>();
  };
  EXPECT_EQ(dxe_host::judge_shares(shares, 4, fine, false, &outcomes), std::nullopt);
  ASSERT_EQ(outcomes.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(outcomes[i].reason, "r" + std::to_string(i));
  EXPECT_FALSE(outcomes[1].allowed_after);
}

TEST(RunInChild, GivesWhatTheFunctionReturnedAndHowTheChildEnded) {
  std::string problem;
  EXPECT_EQ(dxe_host::run_in_child([] { return std::string("made in a child"); }, &problem), "made in a child");
  EXPECT_EQ(problem, "");
  EXPECT_EQ(dxe_host::run_in_child(
                [] {
                  ::raise(SIGKILL);
                  return std::string("never");
                },
                &problem),
            "");
  EXPECT_EQ(problem, "ended by signal 9 (Killed)");
}

}  // namespace
