#include "tools/dxe-host/commands.h"

#include <cstdio>
#include <map>

#include "tools/dxe-host/json.h"
#include "tools/dxe-host/registry.h"

namespace dxe_host {
namespace {

std::map<std::string, Command>& commands() {
  // Created on first use, because registrations in other source files may run before this file's
  // own statics are initialised. The map also keeps the listing sorted by name.
  static std::map<std::string, Command> c;
  return c;
}

int help(const std::vector<std::string>&) {
  std::fputs(usage_text().c_str(), stdout);
  std::fputs("\nstep kinds (\"do\"):\n", stdout);
  for (const StepKind* k : all_steps()) std::printf("  %-28s %s\n", k->name.c_str(), k->summary.c_str());
  return 0;
}

}  // namespace

bool register_command(Command command) {
  // The name is copied first because the move in the next line could otherwise empty it before it
  // is used as the key. emplace keeps the earlier command if a name is registered twice. The
  // result only serves to initialise the macro's static variable.
  const std::string name = command.name;
  commands().emplace(name, std::move(command));
  return true;
}

std::string usage_text() {
  std::string out = "usage:\n";
  for (const auto& [name, c] : commands()) out += "  dxe-host " + c.usage + "\n";
  out += "\n";
  for (const auto& [name, c] : commands()) out += "  " + name + ": " + c.summary + "\n";
  return out;
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.empty()) throw UsageError("no command given");
    // Must be a copy: the erase below shifts the other arguments down over the first one.
    const std::string name = args.front();
    args.erase(args.begin());
    if (name == "--help" || name == "-h") return help(args);
    auto it = commands().find(name);
    if (it == commands().end()) throw UsageError("unknown command \"" + name + "\"");
    return it->second.run(args);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "dxe-host: %s\n%s", e.what(), usage_text().c_str());
    return 2;
  } catch (const InputError& e) {
    // The command line itself was understood, so the usage is not printed. Exceptions of other
    // types pass on to the caller.
    std::fprintf(stderr, "dxe-host: %s\n", e.what());
    return 2;
  }
}

DXE_HOST_COMMAND(Command{"help", "help", "this text, with every step kind a scenario can use", help});

}  // namespace dxe_host
