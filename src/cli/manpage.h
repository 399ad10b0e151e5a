// A manual page in roff (man macros), rendered from a command tree: every
// listed command with its usage line and help, every visible flag with its
// placeholder and default, as the generated help shows them. What the tree
// cannot know (environment, exit status, files) comes as extra sections.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cli/command.h"

namespace orv::cli {

struct ManEntry {
  std::string term;  // set in bold: a variable, a status, a path, a command line
  std::string text;  // plain text; blank lines start new paragraphs, indented
                     // lines are kept as they are
};

struct ManSection {
  std::string title;  // upper case by convention: "ENVIRONMENT"
  std::string intro;  // optional paragraph before the entries
  std::vector<ManEntry> entries;
};

// What the page says of a flag in place of its help text, where the page has
// room for more than help: a placeholder named by what it holds ("PATH"),
// and optionally a text that replaces the usage.
struct ManFlag {
  std::string placeholder;
  std::string text;  // empty: the flag's own usage
};

struct ManPage {
  std::string description;  // the NAME line after "name \-": what the program does
  std::string section = "1";
  std::string date;    // "2024-05-01"
  std::string source;  // "orvctl 1.1.10"
  std::string manual = "User Commands";
  std::vector<ManSection> extra;         // after OPTIONS and COMMANDS, in order
  std::map<std::string, ManFlag> flags;  // by flag name, wherever the flag appears
};

// Renders the page of the root command `root` (the built-in help and
// completion commands and flags are added first, as for --help).
std::string renderManPage(Command& root, const ManPage& page);

// Escapes text for roff: backslashes, hyphens (so that options copy
// correctly), quotes, a leading control character, and every character
// outside ASCII as its code point (\[u2014]).
std::string roffEscape(std::string_view text);

}  // namespace orv::cli
