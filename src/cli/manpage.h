// A manual page in roff (man macros), rendered from a command tree: every
// listed command with its usage line and help, every visible flag with its
// placeholder and default, as the generated help shows them. What the tree
// cannot know (environment, exit status, files) comes as extra sections.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace cli {

struct ManEntry {
  std::string term;  // set in bold: a variable, a status, a path
  std::string text;  // plain text; line breaks start new paragraphs
};

struct ManSection {
  std::string title;  // upper case by convention: "ENVIRONMENT"
  std::string intro;  // optional paragraph before the entries
  std::vector<ManEntry> entries;
};

struct ManPage {
  std::string section = "1";
  std::string date;    // "2024-05-01"
  std::string source;  // "orvctl 1.1.10"
  std::string manual = "User Commands";
  std::vector<ManSection> extra;  // after OPTIONS and COMMANDS, in order
};

// Renders the page of the root command `root` (the built-in help and
// completion commands and flags are added first, as for --help).
std::string renderManPage(Command& root, const ManPage& page);

// Escapes text for roff: backslashes, hyphens (so that options copy
// correctly) and a leading control character.
std::string roffEscape(std::string_view text);

}  // namespace cli
