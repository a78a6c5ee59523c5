#include "tools/cli/command_line.h"

#include <cctype>
#include <cstdio>
#include <regex>

namespace tool {
namespace {

// CLI11's messages begin with a capital; ours do not.
std::string lower_first(std::string text) {
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1])))
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// CLI11's words for an option given too often or without its value, in ours.
std::string plain_words(const std::string& what) {
  static const std::regex kTooOften("(.+): At Most ([0-9]+) required but received ([0-9]+)");
  static const std::regex kMissing("(.+): ([0-9]+) required (.+) missing");
  static const std::regex kUnexpected("The following argument was not expected: (.+)");
  std::smatch m;
  if (std::regex_match(what, m, kUnexpected))
    return (m[1].str()[0] == '-' ? "unknown option \"" : "unexpected argument \"") + m[1].str() + "\"";
  if (std::regex_match(what, m, kTooOften))
    return m[1].str() + " given " + m[3].str() + " times (at most " + m[2].str() + ")";
  if (std::regex_match(what, m, kMissing)) return m[1].str() + " needs a value (" + m[3].str() + ")";
  return lower_first(what);
}

std::vector<std::string> command_names(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* c : app.get_subcommands([](const CLI::App*) { return true; })) names.push_back(c->get_name());
  return names;
}

// The first word that is not an option, when it names no command: the parser
// itself would only say that a command is required. (A tool without commands
// takes such words as its positionals.)
std::optional<std::string> unknown_command(const CLI::App& app, int argc, const char* const* argv) {
  if (command_names(app).empty()) return std::nullopt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--generate") {
      ++i;
      continue;
    }
    if (!a.empty() && a[0] == '-') continue;
    for (const std::string& name : command_names(app))
      if (name == a) return std::nullopt;
    return a;
  }
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : ", ") + w;
  return out;
}

std::string option_usage(const CLI::Option& o) {
  if (o.get_positional() && !o.nonpositional()) {
    std::string name = o.get_name(true);
    if (o.get_expected_max() > 1) name += "...";
    return o.get_required() ? name : "[" + name + "]";
  }
  std::string name = !o.get_snames().empty() ? "-" + o.get_snames().front() : "--" + o.get_lnames().front();
  if (o.get_expected_max() > 0) name += " " + o.get_type_name();
  const bool repeated = o.get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll;
  name = o.get_required() ? name : "[" + name + "]";
  return repeated ? name + "..." : name;
}

// CLI11's help with the option texts wrapped to 78 columns.
class WrappingFormatter : public CLI::Formatter {
 public:
  std::string make_option_desc(const CLI::Option* o) const override {
    const size_t width = get_column_width() < 50 ? 78 - get_column_width() : 28;
    return wrap(CLI::Formatter::make_option_desc(o), width);
  }
};

}  // namespace

void prepare(CLI::App& app, const std::string& version_text) {
  auto formatter = std::make_shared<WrappingFormatter>();
  formatter->column_width(32);
  app.formatter(formatter);
  app.set_version_flag("--version", version_text, "print the version and exit");
  app.set_help_flag("-h,--help", "print this help and exit");
  app.add_option("--generate", "write the man page (man) or the bash completion (bash-completion) to stdout")
      ->type_name("man|bash-completion")
      ->group("");
  app.require_subcommand(0, 1);
}

std::optional<int> parse(CLI::App& app, int argc, const char* const* argv) {
  if (std::optional<std::string> name = unknown_command(app, argc, argv))
    return complain(app, nullptr, "unknown command \"" + *name + "\" (commands: " + joined(command_names(app)) + ")");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return complain(app, chosen_command(app), plain_words(e.what()));
  }
  const std::string generate = generate_request(app);
  if (!generate.empty()) {
    if (generate != "man" && generate != "bash-completion")
      return complain(app, nullptr, "--generate takes man or bash-completion (got \"" + generate + "\")");
    return std::nullopt;
  }
  const bool has_commands = !app.get_subcommands([](const CLI::App*) { return true; }).empty();
  if (has_commands && chosen_command(app) == nullptr) return complain(app, nullptr, "no command given");
  return std::nullopt;
}

int complain(const CLI::App& app, const CLI::App* command, const std::string& what) {
  const std::string help = app.get_name() + (command != nullptr ? " " + command->get_name() : "") + " --help";
  std::fprintf(stderr, "%s: %s\nRun '%s' for the usage.\n", app.get_name().c_str(), lower_first(what).c_str(),
               help.c_str());
  return 2;
}

std::string usage_line(const CLI::App& command) {
  std::string line = command.get_name();
  std::string positionals;
  for (const CLI::Option* o : command.get_options()) {
    if (o == command.get_help_ptr() || o->get_group().empty()) continue;
    std::string& into = o->nonpositional() ? line : positionals;
    into += " " + option_usage(*o);
  }
  return line + positionals;
}

void describe(CLI::App& command, const std::vector<std::string>& paragraphs) {
  std::string text;
  for (const std::string& p : paragraphs) text += (text.empty() ? "" : "\n\n") + wrap(p, 78);
  command.footer(text);
}

std::string wrap(const std::string& text, size_t width) {
  std::string out;
  size_t column = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    if (!word.empty()) {
      if (column > 0 && column + 1 + word.size() > width) {
        out += "\n";
        column = 0;
      } else if (column > 0) {
        out += " ";
        ++column;
      }
      out += word;
      column += word.size();
    }
    start = end + 1;
  }
  return out;
}

std::string generate_request(const CLI::App& app) {
  const CLI::Option* o = app.get_option_no_throw("--generate");
  if (o == nullptr || o->count() == 0) return "";
  return o->results().front();
}

CLI::App* chosen_command(const CLI::App& app) {
  const std::vector<CLI::App*> chosen = app.get_subcommands();
  return chosen.empty() ? nullptr : chosen.front();
}

}  // namespace tool
