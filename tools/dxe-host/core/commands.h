// dxe-host's commands. Each lives in its own file and registers itself with its
// options (a CLI11 App of its own); main() builds the command line from them, so
// the help, the man page and the bash completion all come from one definition.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli/command_line.h"
#include "tools/dxe-host/core/names.h"

namespace dxe_host {

// A command line the tool cannot take: "dxe-host: <what>", a hint to the
// command's --help, exit code 2.
using UsageError = tool::UsageError;

struct Command {
  std::string name;                      // "boot"
  std::string summary;                   // one line, in the list of commands
  std::vector<std::string> description;  // paragraphs after its --help and in the man page
  // Adds the command's options and positionals to its App, bound to state of its
  // own, and returns what runs it once they are parsed: the exit code; it throws
  // UsageError or InputError (both exit 2).
  std::function<std::function<int()>(CLI::App& command)> define;
};
bool register_command(Command command);

// Where the tool's own images and scenarios are (tools/cli/data_folders.h);
// throws UsageError, naming `option`, when neither an installed copy nor the
// build tree has them.
std::string default_images_dir(const std::string& option);
std::string default_scenario();

// A file argument: "-" reads standard input, which can be read once only; every
// file argument a command takes goes through one of these per run.
class StandardInput {
 public:
  // Notes that `option` names `path`; throws UsageError on a second "-".
  void note(const std::string& option, const std::string& path);

 private:
  std::string taken_by_;
};

int main(int argc, char** argv);

}  // namespace dxe_host

#define DXE_HOST_COMMAND(...) \
  static const bool DXE_HOST_CONCAT(dxe_host_command_, __LINE__) = ::dxe_host::register_command(__VA_ARGS__)
