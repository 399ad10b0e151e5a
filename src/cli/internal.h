// Pieces of the command layer shared by its source files: flag lookup,
// parsing and command lookup (parse.cc), the built-in commands and flags
// (builtin.cc), help rendering (help.cc) and completion (complete.cc).
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace orv::cli {

// The flags a command accepts: its own (local and persistent, the built-in
// help and version flags included) and the persistent flags of its
// ancestors that no nearer flag shadows.
struct FlagView {
  std::vector<Flag*> local;
  std::vector<Flag*> inherited;

  Flag* byName(std::string_view name) const;
  Flag* byShort(char c) const;
};

struct ParseResult {
  std::vector<std::string> positional;
  bool terminated = false;  // "--" ended the options
};

// The command named by the leading words and the words left for it.
struct Found {
  Command* cmd = nullptr;
  std::vector<std::string> rest;
  std::optional<orv::Error> error;  // a word the root does not know
  // The commands that word may have meant: the lines shown after the error
  // line, or empty.
  std::string suggestions;
};

struct Parser {
  // Adds the built-in commands (help, completion) and flags (help, version)
  // to the tree once.
  static void prepare(Command& root);
  static void addShellCommands(Command& root, Command& completion);
  // A built-in command: it runs without the program's pre-run step.
  static std::unique_ptr<Command> builtinCommand(std::string use, std::string shortHelp,
                                                 std::string longHelp);
  // Forgets what an earlier execute on the same tree parsed: every flag is
  // back at its default value and counts as not given. (A flag whose values
  // go to its `set` function keeps no value here; its owner starts afresh.)
  static void reset(Command& cmd);
  static Command& root(const Command& cmd);
  static FlagView flags(const Command& cmd);
  static orv::Result<ParseResult> parse(Command& cmd, const std::vector<std::string>& args);
  static Found find(Command& root, const std::vector<std::string>& args);
  // Index in args of the first word that is not an option or an option's
  // value, judged with the flags of cmd; nullopt when none.
  static std::optional<size_t> firstWord(const Command& cmd, const std::vector<std::string>& args);
  static Command* child(const Command& cmd, std::string_view name);
  static bool isHelpCommand(const Command& cmd);
  // Suggested for a mistyped word: not hidden, and runnable or a group with
  // something available in it. The help command is not "available": it is
  // listed, but never suggested.
  static bool isAvailable(const Command& cmd);
  static bool hasAvailableChildren(const Command& cmd);
  // Listed in help, completion and the manual page: the available commands
  // and the help command.
  static bool isListed(const Command& cmd);
  // The listed subcommands of cmd, by name.
  static std::vector<Command*> listedByName(const Command& cmd);
  // "Did you mean this?" and one tab-indented line per command, or empty.
  static std::string suggestions(const Command& cmd, const std::string& word);
  static orv::Status setFlag(Flag& flag, const std::string& value);
  static std::ostream& out(const Command& cmd);

  // The checks between parsing and running, in this order.
  static orv::Status checkArgs(const Command& cmd, const std::vector<std::string>& positional);
  static orv::Status checkExclusiveGroups(Command& cmd);
  // The nearest pre-run step of cmd or its ancestors (none for the built-in
  // commands).
  static orv::Status preRun(Command& cmd, const std::vector<std::string>& positional);
  // The value of each choice flag of cmd (and its ancestors) given on the
  // command line: checked last before the run, where the commands once
  // checked it themselves, so that a command line with several faults
  // reports the same one.
  static orv::Status checkChoices(const Command& cmd);
};

// The value of a choice flag: empty or one of its values, else
// "invalid --<name> "<value>": must be one of a, b".
orv::Status checkChoice(const Flag& flag, const std::string& value);

// The one order of commands and flags wherever they are listed: by name.
inline const std::string& nameOf(const Flag* f) { return f->name; }
inline std::string nameOf(const Command* c) { return c->name(); }
template <class T>
void sortByName(std::vector<T*>& items) {
  std::sort(items.begin(), items.end(),
            [](const T* a, const T* b) { return nameOf(a) < nameOf(b); });
}

// ASCII blanks (space, tab, CR, LF) removed from the ends: the layout of
// help and of the completion protocol's lines. Not Unicode white space.
std::string_view trimAsciiSpace(std::string_view s);
std::string_view trimAsciiSpaceRight(std::string_view s);

// A flag's value placeholder and its help text without the back quotes: a
// name in back quotes inside the usage becomes the placeholder, otherwise a
// text flag shows "string" and a boolean nothing. The default follows the
// text as " (default ...)", or is empty when the flag has no default.
struct FlagText {
  std::string placeholder;
  std::string usage;
  std::string defaultNote;
};
FlagText flagText(const Flag& f);

// One item of help: its head ("  -f, --format string", "  status") and its
// text, which may span lines (a flag's table of values).
struct Entry {
  std::string head;
  std::string text;
};

// The entry laid out for lines `width` columns wide: its text from `column`
// on, beside the head, or under it from `below` when beside it a line
// would be too narrow (see help.cc). Lines break only between words; the
// text's own line breaks stay, and where a line fits as written it stays
// as written. Ends in a line feed.
std::string layOut(const Entry& entry, size_t column, size_t below, size_t width);

struct Help {
  static std::string text(const Command& cmd);
  static std::string useLine(const Command& cmd);
  static std::string flagUsages(std::vector<Flag*> flags, size_t width);
};

struct Completer {
  // Writes the candidates for the last word of args, then ":<directive>".
  static void complete(Command& root, const std::vector<std::string>& args, std::ostream& out);
  static std::string script(std::string_view shell, const std::string& program);
};

}  // namespace orv::cli
