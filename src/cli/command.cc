// The command tree as programs build it: commands, flag registration, and
// one run of the tree (execute), which reports a failure as one line.
#include "cli/command.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <ostream>

#include "cli/internal.h"
#include "core/quote.h"
#include "core/text.h"

namespace orv::cli {

// The name is what stands before the first space of `use`: "status [id]" gives "status", and a
// `use` without a space is taken whole.
std::string Command::name() const {
  auto sp = use.find(' ');
  return sp == std::string::npos ? use : use.substr(0, sp);
}

// Climbs the parents recursively, so the root's name comes first and a root alone gives just its
// own name.
std::string Command::commandPath() const {
  return parent_ != nullptr ? parent_->commandPath() + " " + name() : name();
}

// The child is held by pointer, so the returned reference stays valid when later additions make
// children_ grow.
Command& Command::addCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

// Writes the default into `target` at registration, so the variable holds it even if no command
// line is ever parsed. The Flag lives on the heap, which keeps the returned reference valid as
// more flags are added.
Flag& Command::stringFlag(std::string* target, std::string name, char shorthand, std::string def,
                          std::string usage) {
  *target = def;
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->text = target;
  f->defValue = std::move(def);
  f->usage = std::move(usage);
  localFlags_.push_back(std::move(f));
  return *localFlags_.back();
}

// `values` must not be empty, as its first element becomes the default.
Flag& Command::choiceFlag(std::string* target, std::string name, char shorthand,
                          std::vector<std::string> values, const std::string& what) {
  Flag& f = stringFlag(target, std::move(name), shorthand, values.front(),
                       fmt::format("{}: {}", what, fmt::join(values, "|")));
  // Moved only now, because the default and the help text above are still read from `values`.
  f.choices = std::move(values);
  // Capturing `f` by reference works because the Flag itself never moves, only the pointer that
  // owns it. All choices are offered here; Completer::complete drops those that don't start with
  // the typed word.
  f.complete = [&f](Command&, const std::vector<std::string>&, const std::string&) {
    Completion c;
    for (const auto& v : f.choices) c.candidates.push_back({v, ""});
    return c;
  };
  return f;
}

// An empty value passes even when it is not among the choices; any other must match one exactly,
// including case.
Status checkChoice(const Flag& flag, const std::string& value) {
  if (value.empty() ||
      std::find(flag.choices.begin(), flag.choices.end(), value) != flag.choices.end()) {
    return {};
  }
  return orv::failf("invalid --{} {}: must be one of {}", flag.name, orv::quote(value),
                    fmt::join(flag.choices, ", "));
}

Flag& Command::boolFlag(bool* target, std::string name, char shorthand, bool def,
                        std::string usage) {
  *target = def;
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->isBool = true;
  f->boolean = target;
  // Kept as text for help, which leaves out the default note when it reads "false".
  f->defValue = def ? "true" : "false";
  f->usage = std::move(usage);
  localFlags_.push_back(std::move(f));
  return *localFlags_.back();
}

// Sets neither a target nor a default, so values reach the program through `set` alone and help
// shows no default note.
Flag& Command::funcFlag(std::string name, char shorthand, std::string usage,
                        std::function<Status(const std::string& value)> set) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->usage = std::move(usage);
  f->set = std::move(set);
  localFlags_.push_back(std::move(f));
  return *localFlags_.back();
}

Flag& Command::persistentStringFlag(std::string* target, std::string name, char shorthand,
                                    std::string def, std::string usage) {
  Flag& f = stringFlag(target, std::move(name), shorthand, std::move(def), std::move(usage));
  // stringFlag has just put the flag last in localFlags_. Its owning pointer moves to the
  // persistent list and the emptied slot is removed; `f` still refers to the same Flag.
  persistentFlags_.push_back(std::move(localFlags_.back()));
  localFlags_.pop_back();
  return f;
}

void Command::markFlagsMutuallyExclusive(std::vector<std::string> names) {
  exclusiveGroups_.push_back(std::move(names));
}

// A name that matches no flag counts as not changed.
bool Command::changed(const std::string& flagName) const {
  Flag* f = Parser::flags(*this).byName(flagName);
  return f != nullptr && f->changed;
}

Flag* Command::lookupFlag(const std::string& flagName) {
  return Parser::flags(*this).byName(flagName);
}

std::ostream& Command::out() const { return Parser::out(*this); }

// Prepares the tree from the root first, so that help can be asked for without a prior execute.
std::string Command::helpText() const {
  Parser::prepare(Parser::root(*this));
  return Help::text(*this);
}

void writeErrorLine(std::ostream& err, std::string_view message) {
  // Handed over in one piece, so that it leaves in one write and cannot
  // interleave with what another process writes to the same stderr.
  std::string line = "Error: ";
  // Only the message is cleaned. The closing newline is a control character too, so it has to be
  // added afterwards.
  line += orv::cleanForTerminal(message);
  line += '\n';
  err.write(line.data(), static_cast<std::streamsize>(line.size()));
}

int Command::execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Command& root = Parser::root(*this);
  root.out_ = &out;
  root.err_ = &err;
  Parser::prepare(root);
  Parser::reset(root);

  // Recognised only as the very first argument, before the command lookup. The status is 0 even if
  // completion fails, since the failure is told by the directive line, ":1".
  if (!args.empty() && args[0] == "__complete") {
    Completer::complete(root, std::vector<std::string>(args.begin() + 1, args.end()), out);
    return 0;
  }

  Found found = Parser::find(root, args);
  if (found.error) {
    // The error line is cleaned like any other; the suggestions below it
    // are names of our own commands, laid out on lines of their own.
    writeErrorLine(err, found.error->message());
    if (!found.suggestions.empty()) err << '\n' << found.suggestions << '\n';
    err << "Run '" << root.commandPath() << " --help' for usage.\n";
    return 1;
  }
  Command& cmd = *found.cmd;
  // A Silent error prints nothing but still gives exit status 1.
  auto report = [&](const orv::Error& e) {
    if (!e.is(orv::ErrorKind::Silent)) {
      writeErrorLine(err, e.message());
    }
    return 1;
  };

  auto parsed = Parser::parse(cmd, found.rest);
  if (!parsed) return report(parsed.error());
  // Help and version are answered before the argument rules, so `--help` works without the
  // required arguments. A parse error above still comes first.
  if (cmd.helpFlag_) {
    out << Help::text(cmd);
    return 0;
  }
  if (!cmd.version.empty() && cmd.versionFlag_) {
    out << cmd.name() << " version " << cmd.version << "\n";
    return 0;
  }
  // A group without `run` prints its help and succeeds; none of the checks below apply to it.
  if (!cmd.run) {
    out << Help::text(cmd);
    return 0;
  }
  const auto& positional = parsed->positional;
  if (auto st = Parser::checkArgs(cmd, positional); !st) return report(st.error());
  if (auto st = Parser::checkExclusiveGroups(cmd); !st) return report(st.error());
  if (auto st = Parser::preRun(cmd, positional); !st) return report(st.error());
  // Comes after the pre-run step, which can therefore still see a value outside a flag's choices;
  // `run` cannot, as a refusal returns here.
  if (auto st = Parser::checkChoices(cmd); !st) return report(st.error());
  auto st = cmd.run(cmd, positional);
  if (!st) return report(st.error());
  return 0;
}

}  // namespace orv::cli
