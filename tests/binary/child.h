// Runs a function in a forked child (the tools' worker pool) and hands back what
// it returned, so a test can run the natively linked drivers on a fresh process
// (their module state starts at zero, as at load) and compare with the loaded
// images.
#pragma once

#include <functional>
#include <string>

#include "tests/shell.h"
#include "tools/dxe-host/core/workers.h"

namespace test_child {

inline std::string run(const std::function<std::string()>& fn) {
  std::string problem;
  std::string out = dxe_host::run_in_child(fn, &problem);
  if (!problem.empty()) out += "\nchild failed";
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
