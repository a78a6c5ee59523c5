// A tool's man page (roff, man(7) macros) and its bash completion, both made
// from its CLI11 App (commands, options, positionals, their value names and
// texts) plus what the App cannot hold: longer sections for the page, and word
// lists for positionals such as help topics.
#pragma once

#include <CLI/CLI.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tool {

struct ManEntry {
  std::string name;                                        // a term: "check_variable"
  std::string text;                                        // what it is
  std::vector<std::pair<std::string, std::string>> items;  // its members: name, words (may be empty)
};

struct ManSection {
  std::string heading;                  // "EXIT STATUS"
  std::vector<std::string> paragraphs;  // plain text, one paragraph each
  std::vector<ManEntry> entries;        // tagged paragraphs after them
};

struct ManPage {
  int section = 1;
  std::string summary;                   // the NAME line's words after the dash
  std::vector<std::string> description;  // DESCRIPTION paragraphs
  std::vector<ManSection> sections;      // after COMMANDS (or OPTIONS)
};

// The page: NAME, SYNOPSIS (a line per command), DESCRIPTION, COMMANDS (each with
// its description, footer paragraphs and options), then page.sections.
std::string man_page(const CLI::App& app, const ManPage& page, const std::string& version_text,
                     const std::string& date);

// Text as roff: backslashes and leading control characters escaped.
std::string roff_text(const std::string& text);

// Words offered for a positional or an option value beyond what its type name
// says (a type name "a|b|c" offers a, b, c; FILE or IMAGE files; DIR or FOLDER
// folders).
using CompletionWords = std::map<const CLI::Option*, std::vector<std::string>>;

// A bash completion script for the tool: commands, each command's options, and
// option values and positionals by their type names or `words`.
std::string bash_completion(const CLI::App& app, const CompletionWords& words);

}  // namespace tool
