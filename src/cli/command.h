// A generic command-line layer: a tree of commands with local and persistent
// flags, argument rules, exclusive flag groups, generated help, the `help`
// and `completion` commands and a hidden `__complete` command that the
// completion scripts call. It knows nothing about the program it serves.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orv::cli {

// One completion candidate: a value and an optional description.
struct Candidate {
  std::string value;
  std::string description;
};

// Directive bits of the completion protocol (the last line ":<n>").
enum CompDirective : int {
  kCompDefault = 0,
  kCompError = 1,
  kCompNoSpace = 2,
  kCompNoFileComp = 4,
  kCompFilterFileExt = 8,
  kCompFilterDirs = 16,
};

struct Completion {
  std::vector<Candidate> candidates;
  int directive = kCompNoFileComp;
};

class Command;

// The width of help where none is known: output that is not a terminal.
inline constexpr size_t kDefaultHelpColumns = 80;

// Completes the value of a flag or a positional argument. `toComplete` is
// the partial word under the cursor.
using CompletionFunc = std::function<Completion(Command& cmd, const std::vector<std::string>& args,
                                                const std::string& toComplete)>;

// The completion of a flag whose values are file names: the shell completes
// paths. A text flag without a completion function gets no candidates.
Completion completePaths(Command& cmd, const std::vector<std::string>& args,
                         const std::string& toComplete);

struct Flag {
  std::string name;    // long name without dashes
  char shorthand = 0;  // 0 when none
  bool isBool = false;
  std::string* text = nullptr;  // target of a text flag
  bool* boolean = nullptr;      // target of a boolean flag
  std::string defValue;         // default, as shown in help
  std::string usage;            // help text; may span lines
  bool hidden = false;
  bool changed = false;     // appeared on the command line
  CompletionFunc complete;  // value completion, optional
  // Receives each value as written, in command-line order, in place of the
  // target ("true" for a boolean flag given alone); an error it returns
  // fails the parse.
  std::function<Status(const std::string& value)> set;
  std::vector<std::string> choices;  // the values of a choice flag
};

// Positional-argument rules.
struct ArgRule {
  enum Kind { kArbitrary, kNone, kMinimumN } kind = kArbitrary;
  int n = 0;
  static ArgRule none() { return {kNone, 0}; }
  static ArgRule minimum(int n) { return {kMinimumN, n}; }
};

class Command {
 public:
  using RunFunc = std::function<Status(Command& cmd, const std::vector<std::string>& args)>;

  std::string use;  // usage line; its first word is the name
  std::string shortHelp;
  std::string longHelp;
  std::string version;  // root only: enables -v/--version
  ArgRule args;
  RunFunc run;               // absent on groups
  RunFunc persistentPreRun;  // run before the chosen command's run; inherited
  CompletionFunc validArgs;  // completion of positional arguments
  bool hidden = false;
  // Root only: the columns help is laid out for, asked when help is
  // printed; kDefaultHelpColumns when absent.
  std::function<size_t()> helpColumns;

  std::string name() const;
  std::string commandPath() const;  // "orvctl pexa status"
  Command* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& commands() const { return children_; }

  Command& addCommand(std::unique_ptr<Command> child);

  // Flag registration. Targets must outlive the command.
  Flag& stringFlag(std::string* target, std::string name, char shorthand, std::string def,
                   std::string usage);
  Flag& boolFlag(bool* target, std::string name, char shorthand, bool def, std::string usage);
  // A text flag whose values go to `set` as they are parsed: it may repeat,
  // and a value `set` refuses is reported where it appears.
  Flag& funcFlag(std::string name, char shorthand, std::string usage,
                 std::function<Status(const std::string& value)> set);
  // A text flag that takes one of `values`, the first being the default: its
  // help reads "<what>: a|b" and its values complete. The shell refuses any
  // other value given on the command line before the command runs.
  Flag& choiceFlag(std::string* target, std::string name, char shorthand,
                   std::vector<std::string> values, const std::string& what);
  Flag& persistentStringFlag(std::string* target, std::string name, char shorthand, std::string def,
                             std::string usage);

  // At most one flag of the group may appear on a command line.
  void markFlagsMutuallyExclusive(std::vector<std::string> names);

  // Whether the flag (local or inherited) appeared on the command line.
  bool changed(const std::string& flagName) const;
  Flag* lookupFlag(const std::string& flagName);

  // The output stream given to execute; run functions may print their
  // results here. Outside execute it writes nowhere.
  std::ostream& out() const;

  // Parses args (without the program name), runs the chosen command and
  // reports a failure as one "Error: ..." line on `err`. Returns the exit
  // status: 0 on success, help and version; 1 on any failure.
  int execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

  // Help text of this command, as `--help` prints it.
  std::string helpText() const;

 private:
  friend struct Parser;
  friend struct Completer;
  friend struct Help;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  std::vector<std::unique_ptr<Flag>> localFlags_;
  std::vector<std::unique_ptr<Flag>> persistentFlags_;
  std::vector<std::vector<std::string>> exclusiveGroups_;
  bool helpFlag_ = false;
  bool versionFlag_ = false;
  bool builtin_ = false;            // help and completion: no pre-run step
  bool prepared_ = false;           // root: built-in commands and flags added
  Command* helpCommand_ = nullptr;  // root: the built-in `help` command
  std::ostream* out_ = nullptr;     // root: streams of the running execute
  std::ostream* err_ = nullptr;
};

// Writes the one "Error: <message>" line. The message can carry words from
// outside (arguments, file names, the environment, a library's text): each
// control character, bidirectional control and invalid UTF-8 byte in it is
// shown as "?", so the line stays one line, nothing in it reaches the
// terminal as a command and nothing reorders what it shows.
void writeErrorLine(std::ostream& err, std::string_view message);

}  // namespace orv::cli
