#include "tools/dxe-host/core/commands.h"

#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "tools/cli/data_folders.h"
#include "tools/cli/docs.h"
#include "tools/cli/version.h"
#include "tools/dxe-host/core/json.h"
#include "tools/dxe-host/core/registry.h"

namespace dxe_host {
namespace {

constexpr const char* kTool = "dxe-host";

std::map<std::string, Command>& commands() {
  static std::map<std::string, Command> c;
  return c;
}

// --- help ---------------------------------------------------------------------------

// One entry of the listing: its name and summary, then each member it takes.
std::string entry_text(const std::string& name, const std::string& summary, const std::vector<Member>& members) {
  char line[512];
  std::snprintf(line, sizeof line, "  %-28s %s\n", name.c_str(), summary.c_str());
  std::string out = line;
  std::string plain;  // members without words of their own share one line
  for (const Member& m : members)
    if (m.about.empty()) plain += (plain.empty() ? "" : ", ") + ("\"" + m.name + "\"");
  if (!plain.empty()) out += "      members: " + plain + "\n";
  for (const Member& m : members) {
    if (m.about.empty()) continue;
    std::snprintf(line, sizeof line, "      %-24s ", ("\"" + m.name + "\"").c_str());
    out += line + m.about + "\n";
  }
  return out;
}

const char* const kStepsHeading = "step kinds (\"do\"; every step may also have \"note\" and \"expect\"):\n";
const char* const kSectionsHeading = "platform sections (members of \"platform\"):\n";

std::string all_steps_text() {
  std::string out = kStepsHeading;
  for (const StepKind* k : all_steps()) out += entry_text(k->name, k->summary, k->members);
  return out;
}

std::string all_sections_text() {
  std::string out = kSectionsHeading;
  for (const PlatformSection* s : all_platform_sections()) out += entry_text(s->key, s->summary, s->members);
  return out;
}

// Names, wrapped to 78 columns after an indent.
std::string name_list(const std::vector<std::string>& names) {
  std::string out = "  ";
  size_t column = 2;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string word = names[i] + (i + 1 < names.size() ? "," : "");
    if (column > 2 && column + 1 + word.size() > 78) {
      out += "\n  ";
      column = 2;
    } else if (column > 2) {
      out += " ";
      ++column;
    }
    out += word;
    column += word.size();
  }
  return out + "\n";
}

std::vector<std::string> step_names() {
  std::vector<std::string> names;
  for (const StepKind* k : all_steps()) names.push_back(k->name);
  return names;
}

std::vector<std::string> section_names() {
  std::vector<std::string> names;
  for (const PlatformSection* s : all_platform_sections()) names.push_back(s->key);
  return names;
}

// Areas: the part before the dot of each step kind ("security").
std::vector<std::string> area_names() {
  std::set<std::string> areas;
  for (const StepKind* k : all_steps()) {
    const size_t dot = k->name.find('.');
    if (dot != std::string::npos) areas.insert(k->name.substr(0, dot));
  }
  return {areas.begin(), areas.end()};
}

bool in_topic(const std::string& name, const std::string& topic) {
  return name == topic ||
         (name.size() > topic.size() && name.compare(0, topic.size(), topic) == 0 && name[topic.size()] == '.');
}

const CLI::App* command_named(const CLI::App& app, const std::string& name) {
  for (const CLI::App* c : app.get_subcommands([](const CLI::App*) { return true; }))
    if (c->get_name() == name) return c;
  return nullptr;
}

std::string usage_lines(const CLI::App& app) {
  std::string out = "usage:\n";
  for (const CLI::App* c : app.get_subcommands([](const CLI::App*) { return true; }))
    out += "  " + app.get_name() + " " + tool::usage_line(*c) + "\n";
  return out;
}

// `dxe-host help [TOPIC]`: TOPIC is a command, a step kind, a platform section, an
// area (every step kind and section in it), "steps", "sections" or "all".
int help(const CLI::App& app, const std::string& topic) {
  std::string out;
  if (topic.empty()) {
    out = app.help() + "\n" + usage_lines(app) +
          "\nHelp on one topic: dxe-host help COMMAND|STEP|SECTION|AREA, or help steps (every step kind with its\n"
          "members), help sections (every platform section), help all (everything).\n\n"
          "step kinds:\n" +
          name_list(step_names()) + "\nplatform sections:\n" + name_list(section_names()) + "\nareas:\n" +
          name_list(area_names());
  } else if (topic == "all") {
    out = usage_lines(app) + "\n" + all_steps_text() + "\n" + all_sections_text();
  } else if (topic == "steps") {
    out = all_steps_text();
  } else if (topic == "sections") {
    out = all_sections_text();
  } else if (const CLI::App* command = command_named(app, topic)) {
    out = command->help(app.get_name());
  } else {
    std::string steps, sections;
    for (const StepKind* k : all_steps())
      if (in_topic(k->name, topic)) steps += entry_text(k->name, k->summary, k->members);
    for (const PlatformSection* s : all_platform_sections())
      if (in_topic(s->key, topic)) sections += entry_text(s->key, s->summary, s->members);
    if (steps.empty() && sections.empty())
      throw UsageError("help: no command, step kind, platform section or area is named \"" + topic + "\"");
    if (!steps.empty()) out += kStepsHeading + steps;
    if (!steps.empty() && !sections.empty()) out += "\n";
    if (!sections.empty()) out += kSectionsHeading + sections;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// --- the man page and the completion -------------------------------------------------

void man_entry(const std::string& name, const std::string& summary, const std::vector<Member>& members,
               std::vector<tool::ManEntry>* into) {
  tool::ManEntry e{name, summary, {}};
  for (const Member& m : members) e.items.emplace_back(m.name, m.about);
  into->push_back(std::move(e));
}

tool::ManPage man_page() {
  tool::ManPage page;
  page.summary = "what three UEFI DXE drivers decide, run on a simulated platform";
  page.description = {
      "dxe-host runs the image security, hot-plug padding and boot preparation DXE drivers in a simulated "
      "platform: the shipped .efi images through its loader, or with --native the natively linked drivers, "
      "which give the same report byte for byte.",
      "boot runs a scenario, a JSON file of platform sections and steps (the step kinds and sections are listed "
      "below), and prints what each step did and changed. verify-image says what the security driver decides for "
      "given images under given signature databases, efivarfs folders and pending updates.",
      "Every option takes its value as --option value or --option=value; -- ends the options; a FILE given as - "
      "is read from standard input (once per run)."};
  tool::ManSection steps{"STEP KINDS", {"Every step has \"do\" (its kind) and may have \"note\" and \"expect\"."}, {}};
  for (const StepKind* k : all_steps()) man_entry(k->name, k->summary, k->members, &steps.entries);
  tool::ManSection sections{"PLATFORM SECTIONS", {"The members of a scenario's \"platform\" object."}, {}};
  for (const PlatformSection* s : all_platform_sections()) man_entry(s->key, s->summary, s->members, &sections.entries);
  page.sections = {
      steps,
      sections,
      {"EXIT STATUS",
       {"0: every step went as its scenario expects (verify-image: every image allowed; with updates, none newly "
        "refused). 1: a step or an expectation did not (an image faulted; verify-image: an image refused, or newly "
        "refused). 2: bad input: a bad command line, or a file that cannot be read or is refused, named with its "
        "place (file:line:column for a scenario); nothing runs."},
       {}},
      {"FILES",
       {"An installed dxe-host takes its driver images from ../share/dxe-host/efi and its scenarios from "
        "../share/dxe-host/scenarios beside its own bin folder (the firmware files and volume from ffs/ and fv/ "
        "there); a dxe-host run from its build tree takes those of the build. --version names the folders in use; "
        "--images DIR names another images folder."},
       {}},
      {"SEE ALSO", {"ffs-writer(1)"}, {}}};
  return page;
}

tool::CompletionWords completion_words(const CLI::App& app) {
  std::vector<std::string> topics = {"steps", "sections", "all"};
  for (const CLI::App* c : app.get_subcommands([](const CLI::App*) { return true; })) topics.push_back(c->get_name());
  for (const std::string& n : area_names()) topics.push_back(n);
  for (const std::string& n : step_names()) topics.push_back(n);
  for (const std::string& n : section_names()) topics.push_back(n);
  std::set<std::string> seen;  // an area and a section may share a name
  std::vector<std::string> unique;
  for (const std::string& t : topics)
    if (seen.insert(t).second) unique.push_back(t);
  tool::CompletionWords words;
  if (const CLI::App* h = command_named(app, "help"))
    if (const CLI::Option* o = h->get_option_no_throw("TOPIC")) words[o] = unique;
  return words;
}

std::string version_text() {
  std::string text = tool::version_line(kTool);
  std::string why;
  if (const std::optional<tool::DataFolders> folders = tool::data_folders(&why))
    text += "\nimages: " + folders->images + " (" + folders->from + ")\nscenarios: " + folders->scenarios;
  else
    text += "\nimages: none found: " + why;
  return text;
}

}  // namespace

bool register_command(Command command) {
  const std::string name = command.name;
  commands().emplace(name, std::move(command));
  return true;
}

std::string default_images_dir(const std::string& option) {
  std::string why;
  const std::optional<tool::DataFolders> folders = tool::data_folders(&why);
  if (!folders) throw UsageError(why + "; name the images folder with " + option);
  return folders->images;
}

std::string default_scenario() {
  std::string why;
  const std::optional<tool::DataFolders> folders = tool::data_folders(&why);
  if (!folders) throw UsageError(why + "; name a scenario");
  return folders->scenarios + "/default.json";
}

void StandardInput::note(const std::string& option, const std::string& path) {
  if (path != "-") return;
  if (!taken_by_.empty())
    throw UsageError("standard input (-) can be read once only: " + taken_by_ + " and " + option + " both name it");
  taken_by_ = option;
}

int main(int argc, char** argv) {
  CLI::App app{
      tool::wrap("Runs three UEFI DXE drivers on a simulated platform: boots scenarios and says what the image "
                 "security driver decides for given images.",
                 78),
      kTool};
  tool::prepare(app, version_text());
  std::map<std::string, std::function<int()>> runners;
  for (const auto& [name, c] : commands()) {
    CLI::App* command = app.add_subcommand(name, c.summary);
    tool::describe(*command, c.description);
    runners[name] = c.define(*command);
  }
  // help is defined here, since it reads the whole command line.
  auto topic = std::make_shared<std::string>();
  CLI::App* help_command = app.add_subcommand("help",
                                              "help on the commands, or on one step kind, platform "
                                              "section or area of a scenario");
  help_command
      ->add_option("TOPIC", *topic,
                   "a command, a step kind, a platform section, an area, or steps, "
                   "sections or all (default: the commands and the names of the rest)")
      ->type_name("TOPIC");
  runners["help"] = [&app, topic] { return help(app, *topic); };

  if (std::optional<int> done = tool::parse(app, argc, argv)) return *done;
  const std::string generate = tool::generate_request(app);
  if (!generate.empty()) {
    const std::string text = generate == "man"
                                 ? tool::man_page(app, man_page(), tool::version_line(kTool), tool::source_date())
                                 : tool::bash_completion(app, completion_words(app));
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  const CLI::App* chosen = tool::chosen_command(app);
  try {
    return runners.at(chosen->get_name())();
  } catch (const UsageError& e) {
    return tool::complain(app, chosen, e.what());
  } catch (const InputError& e) {
    std::fprintf(stderr, "dxe-host: %s\n", e.what());
    return 2;
  }
}

}  // namespace dxe_host
