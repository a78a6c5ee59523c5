#include "tools/dxe-host/core/commands.h"

#include <cstdio>
#include <map>

#include "tools/dxe-host/core/json.h"
#include "tools/dxe-host/core/registry.h"

namespace dxe_host {
namespace {

std::map<std::string, Command>& commands() {
  static std::map<std::string, Command> c;
  return c;
}

// One entry of the listing: its name and summary, then each member it takes.
void list_entry(const std::string& name, const std::string& summary, const std::vector<Member>& members) {
  std::printf("  %-28s %s\n", name.c_str(), summary.c_str());
  std::string plain;  // members without words of their own share one line
  for (const Member& m : members)
    if (m.about.empty()) plain += (plain.empty() ? "" : ", ") + ("\"" + m.name + "\"");
  if (!plain.empty()) std::printf("      members: %s\n", plain.c_str());
  for (const Member& m : members)
    if (!m.about.empty()) std::printf("      %-24s %s\n", ("\"" + m.name + "\"").c_str(), m.about.c_str());
}

int help(const std::vector<std::string>&) {
  std::fputs(usage_text().c_str(), stdout);
  std::fputs("\nstep kinds (\"do\"; every step may also have \"note\" and \"expect\"):\n", stdout);
  for (const StepKind* k : all_steps()) list_entry(k->name, k->summary, k->members);
  std::fputs("\nplatform sections (members of \"platform\"):\n", stdout);
  for (const PlatformSection* s : all_platform_sections()) list_entry(s->key, s->summary, s->members);
  return 0;
}

}  // namespace

bool register_command(Command command) {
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
    std::fprintf(stderr, "dxe-host: %s\n", e.what());
    return 2;
  }
}

DXE_HOST_COMMAND(Command{"help", "help", "this text, with every step kind and platform section a scenario can use and their members", help});

}  // namespace dxe_host
