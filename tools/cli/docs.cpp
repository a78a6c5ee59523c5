#include "tools/cli/docs.h"

#include <cstdio>
#include <regex>

#include "tools/cli/command_line.h"

namespace tool {
namespace {

// One UTF-8 character starting at text[i] as a code point; i moves past it.
// A malformed byte stands for itself.
uint32_t next_code_point(const std::string& text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (i + length > text.size()) length = 1;
  uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      length = 1;
      point = lead;
      break;
    }
    point = (point << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  return point;
}

std::string bold(const std::string& text) { return "\\fB" + roff_text(text) + "\\fR"; }
std::string italic(const std::string& text) { return "\\fI" + roff_text(text) + "\\fR"; }

std::vector<std::string> paragraphs_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find("\n\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

std::vector<const CLI::App*> commands_of(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App*) { return true; });
}

bool shown(const CLI::Option* o) { return o != nullptr && !o->get_group().empty(); }
bool takes_value(const CLI::Option& o) { return o.get_expected_max() > 0; }

// An option's tag line: "\fB\-\-images\fR \fIDIR\fR", "\fB\-j\fR, \fB\-\-jobs\fR \fIN\fR".
std::string option_tag(const CLI::Option& o) {
  if (!o.nonpositional()) return italic(o.get_name(true));
  std::string tag;
  for (const std::string& s : o.get_snames()) tag += (tag.empty() ? "" : ", ") + bold("-" + s);
  for (const std::string& l : o.get_lnames()) tag += (tag.empty() ? "" : ", ") + bold("--" + l);
  if (takes_value(o)) tag += " " + italic(o.get_type_name());
  return tag;
}

// A command's own --help is said once, for the tool.
void options_of(const CLI::App& command, bool with_help, std::string& out) {
  for (const CLI::Option* o : command.get_options()) {
    if (!shown(o) || (!with_help && o == command.get_help_ptr())) continue;
    out += ".TP\n" + option_tag(*o) + "\n" + roff_text(o->get_description()) + "\n";
  }
}

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// --- completion -------------------------------------------------------------------

std::string shell_name(const std::string& program) {
  std::string name = "_";
  for (char c : program) name += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return name;
}

std::string words_of(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// How a value or positional completes: "file", "folder", "words:a b", or "value".
std::string completion_kind(const CLI::Option& o, const CompletionWords& words) {
  const auto it = words.find(&o);
  if (it != words.end()) return "words:" + words_of(it->second);
  const std::string type = o.get_type_name();
  static const std::regex kChoices("[a-z0-9-]+(\\|[a-z0-9-]+)+");
  if (std::regex_match(type, kChoices)) {
    std::string list = type;
    for (char& c : list)
      if (c == '|') c = ' ';
    return "words:" + list;
  }
  const bool file = type.find("FILE") != std::string::npos || type.find("IMAGE") != std::string::npos ||
                    type.find("SCENARIO") != std::string::npos;
  const bool folder = type.find("DIR") != std::string::npos || type.find("FOLDER") != std::string::npos;
  if (file) return "file";  // compgen -f offers folders too
  if (folder) return "folder";
  return "value";
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::vector<std::string> option_names(const CLI::Option& o) {
  std::vector<std::string> names;
  for (const std::string& s : o.get_snames()) names.push_back("-" + s);
  for (const std::string& l : o.get_lnames()) names.push_back("--" + l);
  return names;
}

// The case arms of one command (the tool itself: key "") for the three lookups.
struct CommandArms {
  std::string options, values, positionals;
};

void arms_of(const CLI::App& command, const std::string& key, const CompletionWords& words, CommandArms& arms) {
  std::vector<std::string> names;
  std::string kinds;
  bool repeat = false;
  for (const CLI::Option* o : command.get_options()) {
    if (!shown(o)) continue;
    if (!o->nonpositional()) {
      kinds += (kinds.empty() ? "" : " ") + quoted(completion_kind(*o, words));
      repeat = o->get_expected_max() > 1;
      continue;
    }
    for (const std::string& n : option_names(*o)) {
      names.push_back(n);
      if (takes_value(*o))
        arms.values += "    " + quoted(key + " " + n) + ") echo " + quoted(completion_kind(*o, words)) + " ;;\n";
    }
  }
  arms.options += "    " + quoted(key) + ") echo " + quoted(words_of(names)) + " ;;\n";
  if (!kinds.empty())
    arms.positionals += "    " + quoted(key) + ") kinds=(" + kinds + "); repeat=" + (repeat ? "1" : "0") + " ;;\n";
}

}  // namespace

std::string roff_text(const std::string& text) {
  std::string out;
  bool line_start = true;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    line_start = false;
    if (static_cast<unsigned char>(c) >= 0x80) {
      char escape[16];
      std::snprintf(escape, sizeof escape, "\\[u%04X]", next_code_point(text, i));
      out += escape;
      continue;
    }
    ++i;
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c == '\n') {
      out += '\n';
      line_start = true;
    } else {
      out += c;
    }
  }
  return out;
}

std::string man_page(const CLI::App& app, const ManPage& page, const std::string& version_text,
                     const std::string& date) {
  const std::string name = app.get_name();
  std::string out = ".\\\" Written by `" + name + " --generate man` from its command line definitions.\n";
  out += ".TH " + roff_text(upper(name)) + " " + std::to_string(page.section) + " \"" + date + "\" \"" +
         roff_text(version_text) + "\" \"User Commands\"\n";
  out += ".nh\n.ad l\n";
  out += ".SH NAME\n" + roff_text(name) + " \\- " + roff_text(page.summary) + "\n";

  const std::vector<const CLI::App*> commands = commands_of(app);
  out += ".SH SYNOPSIS\n";
  out += bold(name) + " [" + bold("--help") + "] [" + bold("--version") + "]\n";
  for (const CLI::App* c : commands) {
    const std::string usage = usage_line(*c);
    out += ".br\n" + bold(name + " " + c->get_name()) + roff_text(usage.substr(c->get_name().size())) + "\n";
  }

  out += ".SH DESCRIPTION\n";
  for (size_t i = 0; i < page.description.size(); ++i)
    out += (i == 0 ? "" : ".PP\n") + roff_text(page.description[i]) + "\n";

  out += ".SH OPTIONS\n";
  options_of(app, true, out);
  if (!commands.empty()) {
    out += ".SH COMMANDS\n";
    for (const CLI::App* c : commands) {
      out += ".SS " + roff_text(c->get_name()) + "\n" + roff_text(c->get_description()) + "\n";
      for (const std::string& p : paragraphs_of(c->get_footer())) out += ".PP\n" + roff_text(p) + "\n";
      options_of(*c, false, out);
    }
  }

  for (const ManSection& s : page.sections) {
    out += ".SH " + roff_text(upper(s.heading)) + "\n";
    for (size_t i = 0; i < s.paragraphs.size(); ++i) out += (i == 0 ? "" : ".PP\n") + roff_text(s.paragraphs[i]) + "\n";
    for (const ManEntry& e : s.entries) {
      out += ".TP\n" + bold(e.name) + "\n" + roff_text(e.text) + "\n";
      std::string plain;
      for (const auto& [member, words] : e.items)
        if (words.empty()) plain += (plain.empty() ? "" : ", ") + member;
      if (!plain.empty()) out += ".br\nmembers: " + roff_text(plain) + "\n";
      bool indented = false;
      for (const auto& [member, words] : e.items) {
        if (words.empty()) continue;
        if (!indented) out += ".RS\n";
        indented = true;
        out += ".TP\n" + italic(member) + "\n" + roff_text(words) + "\n";
      }
      if (indented) out += ".RE\n";
    }
  }
  return out;
}

std::string bash_completion(const CLI::App& app, const CompletionWords& words) {
  const std::string program = app.get_name();
  const std::string f = shell_name(program);
  CommandArms arms;
  arms_of(app, "", words, arms);
  std::vector<std::string> names;
  for (const CLI::App* c : commands_of(app)) {
    names.push_back(c->get_name());
    arms_of(*c, c->get_name(), words, arms);
  }
  std::string out = "# bash completion for " + program + ": written by `" + program +
                    " --generate bash-completion` from its command line definitions.\n";
  out += f + "_options() {\n  case $1 in\n" + arms.options + "  esac\n}\n";
  out += "# How the value of option $2 of command $1 completes; \"flag\" when it takes none.\n";
  out += f + "_value() {\n  case \"$1 $2\" in\n" + arms.values + "    *) echo flag ;;\n  esac\n}\n";
  out += "# How positional $2 (from 0) of command $1 completes.\n";
  out += f + "_positional() {\n  local -a kinds=()\n  local repeat=0 n=$2\n  case $1 in\n" + arms.positionals +
         "  esac\n"
         "  if (( n >= ${#kinds[@]} )); then\n"
         "    (( repeat )) || { echo value; return; }\n"
         "    n=$(( ${#kinds[@]} - 1 ))\n"
         "  fi\n"
         "  echo \"${kinds[n]}\"\n}\n";
  out += f +
         "_reply() {\n"
         "  case $1 in\n"
         "    words:*) COMPREPLY=($(compgen -W \"${1#words:}\" -- \"$2\")) ;;\n"
         "    file) compopt -o filenames 2>/dev/null; local IFS=$'\\n'; COMPREPLY=($(compgen -f -- \"$2\")) ;;\n"
         "    folder) compopt -o filenames 2>/dev/null; local IFS=$'\\n'; COMPREPLY=($(compgen -d -- \"$2\")) ;;\n"
         "    *) COMPREPLY=() ;;\n"
         "  esac\n}\n";
  out += f +
         "() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} cmd= pending= word i n=0 rest=0\n"
         "  # The words before the cursor: the command, options (a value follows those that\n"
         "  # take one, after a space or an '=' that bash splits off), positionals, '--'.\n"
         "  for (( i = 1; i < COMP_CWORD; i++ )); do\n"
         "    word=${COMP_WORDS[i]}\n"
         "    if [[ -n $pending ]]; then\n"
         "      [[ $word == = ]] || pending=\n"
         "      continue\n"
         "    fi\n"
         "    if (( !rest )) && [[ $word == -- && -n $cmd ]]; then rest=1; continue; fi\n"
         "    if (( !rest )) && [[ $word == -?* ]]; then\n"
         "      [[ $word == *=* ]] && continue\n"
         "      [[ $(" +
         f +
         "_value \"$cmd\" \"$word\") == flag ]] || pending=$word\n"
         "      continue\n"
         "    fi\n"
         "    if [[ -z $cmd ]]; then cmd=$word; else n=$(( n + 1 )); fi\n"
         "  done\n"
         "  [[ $cur == = && -n $pending ]] && cur=\n"
         "  if [[ -n $pending ]]; then " +
         f + "_reply \"$(" + f +
         "_value \"$cmd\" \"$pending\")\" \"$cur\"; return; fi\n"
         "  if (( !rest )) && [[ $cur == -* ]]; then " +
         f + "_reply \"words:$(" + f +
         "_options \"$cmd\")\" \"$cur\"; return; fi\n"
         "  if [[ -z $cmd ]]; then " +
         f + "_reply " + quoted("words:" + words_of(names)) +
         " \"$cur\"; return; fi\n"
         "  " +
         f + "_reply \"$(" + f +
         "_positional \"$cmd\" \"$n\")\" \"$cur\"\n"
         "}\n";
  out += "complete -F " + f + " " + program + "\n";
  return out;
}

}  // namespace tool
