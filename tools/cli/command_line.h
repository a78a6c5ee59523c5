// What every tool's command line shares (CLI11): --help on the tool and on each
// command, --version, one form for every complaint ("<tool>: <what>", a hint to
// --help, exit 2), the usage line of a command, and the hidden --generate
// option that writes the tool's man page and bash completion from the same
// definitions that print its help.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace tool {

// A command line the tool cannot take (exit 2). Thrown by a command's own checks
// after parsing, so they read like the parser's.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& what) : std::runtime_error(what) {}
};

// Sets up the tool's App: --version (version_line), the hidden --generate, and,
// when the tool has commands, one required.
void prepare(CLI::App& app, const std::string& version_text);

// Parses argv. Returns the exit code when the run ends here (help or version
// printed: 0; a fault: 2, reported on stderr), or nullopt when a command is to run.
std::optional<int> parse(CLI::App& app, int argc, const char* const* argv);

// "<tool>: <what>" and the hint to the --help of `command` (or the tool's); exit 2.
int complain(const CLI::App& app, const CLI::App* command, const std::string& what);

// "boot [--native] [--images DIR] [SCENARIO]": a command's options and positionals.
std::string usage_line(const CLI::App& command);

// Sets a command's longer description (shown after its --help and in the man
// page): paragraphs, each wrapped to 78 columns.
void describe(CLI::App& command, const std::vector<std::string>& paragraphs);

// Text wrapped at spaces to lines of at most `width` columns (a longer word
// stands alone).
std::string wrap(const std::string& text, size_t width);

// What --generate asked for ("man", "bash-completion"), or "" when not given.
std::string generate_request(const CLI::App& app);

// The command chosen on the command line, or nullptr.
CLI::App* chosen_command(const CLI::App& app);

}  // namespace tool
