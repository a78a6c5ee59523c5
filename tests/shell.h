// Runs a command line through the shell for tests that check our output with
// outside tools.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace test_shell {

// Returns the exit code (-1 when the command could not start or did not exit),
// with standard output in *out and standard error in *err (dropped when err is
// null).
inline int command(const std::string& line, std::string* out, std::string* err = nullptr) {
  out->clear();
  if (err != nullptr) err->clear();
  char err_path[] = "/tmp/dxe-test-stderr-XXXXXX";
  if (err != nullptr) {
    const int err_fd = mkstemp(err_path);
    if (err_fd < 0) return -1;
    close(err_fd);
  }
  FILE* pipe = popen((line + " 2>" + (err != nullptr ? err_path : "/dev/null")).c_str(), "r");
  if (pipe == nullptr) {
    if (err != nullptr) std::remove(err_path);
    return -1;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out->append(buffer, n);
  const int status = pclose(pipe);
  if (err != nullptr) {
    if (FILE* e = std::fopen(err_path, "r")) {
      while ((n = fread(buffer, 1, sizeof buffer, e)) > 0) err->append(buffer, n);
      std::fclose(e);
    }
    std::remove(err_path);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace test_shell
