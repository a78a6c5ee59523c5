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

// Runs a command line through the shell; returns its exit code, with standard
// output and standard error in *out and *err.
inline int command(const std::string& line, std::string* out, std::string* err) {
  char err_path[] = "/tmp/dxe-test-stderr-XXXXXX";
  const int err_fd = mkstemp(err_path);
  if (err_fd < 0) return -1;
  close(err_fd);
  FILE* pipe = popen((line + " 2>" + err_path).c_str(), "r");
  if (pipe == nullptr) return -1;
  out->clear();
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out->append(buffer, n);
  const int status = pclose(pipe);
  err->clear();
  if (FILE* e = std::fopen(err_path, "r")) {
    while ((n = fread(buffer, 1, sizeof buffer, e)) > 0) err->append(buffer, n);
    std::fclose(e);
  }
  std::remove(err_path);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace test_child
