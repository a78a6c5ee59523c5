// dxe-host's commands. Each lives in its own file and registers itself; main()
// dispatches on the first argument and prints the usage for anything unknown.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/dxe-host/core/names.h"

namespace dxe_host {

// A command line the tool cannot take: the message, then the usage, exit code 2.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& what) : std::runtime_error(what) {}
};

struct Command {
  std::string name;   // "boot"
  std::string usage;  // "boot [SCENARIO.json] [--native] ..."
  std::string summary;
  // Returns the exit code; throws UsageError or InputError (both exit 2).
  std::function<int(const std::vector<std::string>& args)> run;
};
bool register_command(Command command);

std::string usage_text();
int main(int argc, char** argv);

}  // namespace dxe_host

#define DXE_HOST_COMMAND(...) \
  static const bool DXE_HOST_CONCAT(dxe_host_command_, __LINE__) = ::dxe_host::register_command(__VA_ARGS__)
