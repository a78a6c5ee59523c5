// Runs a function in a forked child and hands back what it wrote, so a test can
// run the natively linked drivers on a fresh process (their module state starts
// at zero, as at load) and compare with the loaded images.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/shell.h"

namespace test_child {

inline std::string run(const std::function<std::string()>& fn) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string out = fn();
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "\nchild failed";
  return out;
}

using test_shell::command;

#ifdef DXE_HOST_PATH
// The built dxe-host run with these arguments (quoted by the caller).
struct HostRun {
  int code;
  std::string out;
  std::string err;
};
inline HostRun dxe_host(const std::string& arguments) {
  HostRun r;
  r.code = command(std::string("'") + DXE_HOST_PATH + "' " + arguments, &r.out, &r.err);
  return r;
}
#endif

}  // namespace test_child
