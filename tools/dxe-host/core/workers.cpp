#include "tools/dxe-host/core/workers.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace dxe_host {
namespace {

struct Child {
  size_t job;
  pid_t pid;
  int out;
  int err;  // -1 when standard error is not kept
  WorkerEnd end;
  std::chrono::steady_clock::time_point deadline;
};

// Reads what is there; false once the pipe is closed (and then closes it).
bool drain(int& fd, short revents, const std::function<void(std::string_view)>& take) {
  if (fd < 0) return false;
  if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0) return true;
  char buffer[1 << 16];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    take(std::string_view(buffer, static_cast<size_t>(n)));
    return true;
  }
  ::close(fd);
  fd = -1;
  return false;
}

void wait_for(Child& c) {
  while (::waitpid(c.pid, &c.end.status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool WorkerEnd::exited_zero() const { return !killed && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string WorkerEnd::problem(unsigned timeout_seconds) const {
  if (killed) return "killed after " + std::to_string(timeout_seconds) + " s";
  if (WIFSIGNALED(status))
    return "ended by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "";
}

bool write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> WorkerPool::run(size_t count, const Work& work, const Output& output, const End& end) const {
  std::vector<Child> running;
  std::optional<std::string> failure;
  size_t next = 0;
  const auto start = [&](size_t job) -> bool {
    int out[2];
    int err[2] = {-1, -1};
    if (::pipe(out) != 0) {
      failure = std::string("cannot make a pipe for a worker: ") + std::strerror(errno);
      return false;
    }
    if (keep_stderr && ::pipe(err) != 0) {
      failure = std::string("cannot make a pipe for a worker: ") + std::strerror(errno);
      ::close(out[0]);
      ::close(out[1]);
      return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) {
      failure = std::string("cannot start a worker: ") + std::strerror(errno);
      for (int fd : {out[0], out[1], err[0], err[1]})
        if (fd >= 0) ::close(fd);
      return false;
    }
    if (pid == 0) {
      ::close(out[0]);
      for (const Child& c : running) {
        ::close(c.out);
        if (c.err >= 0) ::close(c.err);
      }
      if (keep_stderr) {
        ::close(err[0]);
        ::dup2(err[1], 2);
        ::close(err[1]);
      }
      const int status = work(job, out[1]);
      std::fflush(stdout);
      std::fflush(stderr);
      ::_exit(status);
    }
    ::close(out[1]);
    if (keep_stderr) ::close(err[1]);
    running.push_back(Child{job, pid, out[0], err[0], WorkerEnd{},
                            std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds)});
    return true;
  };

  while (!running.empty() || (next < count && !failure)) {
    while (!failure && next < count && running.size() < parallel) {
      if (start(next)) ++next;
    }
    if (running.empty()) break;
    std::vector<pollfd> fds;
    for (const Child& c : running) {
      fds.push_back(pollfd{c.out, POLLIN, 0});
      fds.push_back(pollfd{c.err, POLLIN, 0});  // a negative fd is passed over
    }
    if (::poll(fds.data(), fds.size(), timeout_seconds != 0 ? 100 : -1) < 0 && errno != EINTR) {
      if (!failure) failure = std::string("waiting for the workers failed: ") + std::strerror(errno);
      for (Child& c : running) ::kill(c.pid, SIGKILL);
    }
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = 0, f = 0; i < running.size(); f += 2) {
      Child& c = running[i];
      const bool out_open = drain(c.out, fds[f].revents, [&](std::string_view bytes) { output(c.job, bytes); });
      const bool err_open = drain(c.err, fds[f + 1].revents, [&](std::string_view bytes) { c.end.err.append(bytes); });
      if (!out_open && !err_open) {
        wait_for(c);
        end(c.job, c.end);
        running.erase(running.begin() + static_cast<long>(i));
        continue;
      }
      if (timeout_seconds != 0 && now > c.deadline && !c.end.killed) {
        ::kill(c.pid, SIGKILL);
        c.end.killed = true;
      }
      ++i;
    }
  }
  return failure;
}

std::string run_in_child(const std::function<std::string()>& fn, std::string* problem) {
  std::string out;
  WorkerEnd ended;
  const WorkerPool pool;
  const std::optional<std::string> failure = pool.run(
      1, [&](size_t, int fd) { return write_all(fd, fn()) ? 0 : 3; },
      [&](size_t, std::string_view bytes) { out.append(bytes); }, [&](size_t, const WorkerEnd& end) { ended = end; });
  *problem = failure ? *failure : ended.problem(0);
  return out;
}

}  // namespace dxe_host
