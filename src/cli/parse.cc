// Parsing: the flags a command sees, the words that name a command, flag
// values, and the checks between parsing and running.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <ostream>

#include "cli/edit_distance.h"
#include "cli/internal.h"
#include "core/quote.h"

namespace orv::cli {

namespace {

// Single-quoted form of one byte of a shorthand cluster: 'x', '\'' or '\xNN'.
std::string quoteChar(char c) {
  // Widened as unsigned first, so that byte 0xe9 prints as '\xe9' and not as a negative number.
  auto u = static_cast<unsigned char>(c);
  if (c == '\'') return "'\\''";
  if (c == '\\') return "'\\\\'";
  if (u >= 0x20 && u < 0x7f) return fmt::format("'{}'", c);
  return fmt::format("'\\x{:02x}'", u);
}

// The words of a command line read against a command's flags, one piece at
// a time: the one grammar of the parser and of the search for the words that
// name a command.
//   - a word that is not "-" followed by more, "" and "-" too, is positional;
//   - "--" ends the flags: every word after it is positional;
//   - "--name=value", "--name" (a boolean, or a flag whose value is the next
//     word);
//   - "-abc": a cluster of shorthands, booleans until one that takes a value:
//     the rest of the cluster ("-ovalue", "-o=value") or the next word.
class ArgReader {
 public:
  struct Piece {
    // kEnd: "--"; kDone: every word is read.
    enum Kind { kWord, kFlag, kEnd, kError, kDone } kind;
    size_t arg = 0;        // the index of the word it is (or starts) in
    Flag* flag = nullptr;  // kFlag: the flag
    std::string value;     // kFlag: its value
    std::string error;     // kError: what is wrong
  };

  ArgReader(const FlagView& view, const std::vector<std::string>& args)
      : view_(view), args_(args) {}

  // The next piece. After kEnd, position() is the first word after "--".
  Piece next() {
    if (!shorts_.empty()) return nextShort();
    if (i_ >= args_.size()) return Piece{Piece::kDone, i_};
    const std::string& s = args_[i_];
    const size_t at = i_++;
    if (s.size() < 2 || s[0] != '-') return Piece{Piece::kWord, at};
    if (s[1] != '-') {
      shorts_ = std::string_view(s).substr(1);
      return nextShort();
    }
    if (s.size() == 2) return Piece{Piece::kEnd, at};
    std::string_view body = std::string_view(s).substr(2);
    if (body[0] == '-' || body[0] == '=') return error(at, fmt::format("bad flag syntax: {}", s));
    auto eq = body.find('=');
    std::string_view name = body.substr(0, eq);
    Flag* f = view_.byName(name);
    if (f == nullptr) return error(at, fmt::format("unknown flag: --{}", name));
    if (eq != std::string_view::npos) return flag(at, f, std::string(body.substr(eq + 1)));
    if (f->isBool) return flag(at, f, "true");
    if (i_ < args_.size()) return flag(at, f, args_[i_++]);
    return error(at, fmt::format("flag needs an argument: {}", s));
  }

  // Goes on after a kError as a reader that knows no flag would: an unknown
  // "--name" takes the next word as its value, an unknown "-x" alone too; the
  // rest of a cluster is passed over.
  void passOver(const Piece& failed) {
    const std::string& s = args_[failed.arg];
    const bool takesNext = s[1] == '-' ? s.find('=') == std::string::npos : s.size() == 2;
    shorts_ = {};
    if (takesNext && i_ == failed.arg + 1) ++i_;
  }

  size_t position() const { return i_; }

 private:
  // The next shorthand of the cluster being read (shorts_, from args_[i_-1]).
  Piece nextShort() {
    const size_t at = i_ - 1;
    const std::string_view shorts = shorts_;
    const char c = shorts[0];
    Flag* f = view_.byShort(c);
    if (f == nullptr) {
      return error(at, fmt::format("unknown shorthand flag: {} in -{}", quoteChar(c), shorts));
    }
    shorts_ = shorts.substr(1);
    if (shorts.size() > 2 && shorts[1] == '=') {
      shorts_ = {};
      return flag(at, f, std::string(shorts.substr(2)));
    }
    if (f->isBool) return flag(at, f, "true");
    shorts_ = {};
    if (shorts.size() > 1) return flag(at, f, std::string(shorts.substr(1)));
    if (i_ < args_.size()) return flag(at, f, args_[i_++]);
    return error(at, fmt::format("flag needs an argument: {} in -{}", quoteChar(c), shorts));
  }
  static Piece flag(size_t at, Flag* f, std::string value) {
    return Piece{Piece::kFlag, at, f, std::move(value)};
  }
  Piece error(size_t at, std::string why) {
    shorts_ = {};
    return Piece{Piece::kError, at, nullptr, {}, std::move(why)};
  }

  const FlagView& view_;
  const std::vector<std::string>& args_;
  size_t i_ = 0;             // the next word
  std::string_view shorts_;  // the rest of the cluster being read
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Matching is exact: "tRUE", "yes" and the empty string give nullopt, which setFlag reports as
// invalid syntax.
std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    return false;
  }
  return std::nullopt;
}

}  // namespace

// ---- Checks before running ----

Status Parser::checkArgs(const Command& cmd, const std::vector<std::string>& positional) {
  switch (cmd.args.kind) {
    case ArgRule::kNone:
      if (!positional.empty()) {
        // find leaves a word that matches no child among the arguments, so for a command that
        // takes none the first leftover is reported as a mistyped command name.
        return orv::fail(
            orv::Error(fmt::format("unknown command {} for {}", orv::quote(positional[0]),
                                   orv::quote(cmd.commandPath()))));
      }
      break;
    case ArgRule::kMinimumN:
      if (static_cast<int>(positional.size()) < cmd.args.n) {
        return orv::fail(orv::Error(fmt::format("requires at least {} arg(s), only received {}",
                                                cmd.args.n, positional.size())));
      }
      break;
    case ArgRule::kArbitrary:
      break;
  }
  return {};
}

Status Parser::checkExclusiveGroups(Command& cmd) {
  // Exclusive groups of this command and its ancestors, checked in the order
  // of their names so that the report does not depend on declaration order.
  std::map<std::string, std::vector<std::string>> violations;
  for (Command* owner = &cmd; owner != nullptr; owner = owner->parent_) {
    for (const auto& group : owner->exclusiveGroups_) {
      std::vector<std::string> set;
      for (const auto& name : group) {
        // Names are resolved from the command that declared the group, not from `cmd`, because the
        // group may come from an ancestor.
        Flag* f = owner->lookupFlag(name);
        if (f != nullptr && f->changed) set.push_back(name);
      }
      // One set flag satisfies the group. With group "a b c" and --c --a given, the set becomes "a
      // c" after sorting, while the key keeps the declared order "a b c".
      if (set.size() < 2) continue;
      std::sort(set.begin(), set.end());
      std::string key = fmt::format("{}", fmt::join(group, " "));
      // For equal keys emplace keeps the first entry, the one from the command nearest to `cmd`.
      violations.emplace(key, std::move(set));
    }
  }
  if (violations.empty()) return {};
  const auto& [group, set] = *violations.begin();
  return orv::fail(orv::Error(fmt::format(
      "if any flags in the group [{}] are set none of the others can be; [{}] were all set", group,
      fmt::join(set, " "))));
}

Status Parser::preRun(Command& cmd, const std::vector<std::string>& positional) {
  // The program's pre-run step prepares its own commands; the built-in ones
  // only print help or a script.
  for (Command* p = &cmd; p != nullptr && !cmd.builtin_; p = p->parent_) {
    // Only the nearest hook on the way up runs, so a command's own hook replaces its ancestors'
    // hooks. It receives the command being run, not the one that owns the hook.
    if (p->persistentPreRun) return p->persistentPreRun(cmd, positional);
  }
  return {};
}

Status Parser::checkChoices(const Command& cmd) {
  FlagView v = flags(cmd);
  for (const auto* list : {&v.local, &v.inherited}) {
    for (const Flag* f : *list) {
      // Only values given on the command line are checked: a default outside the choices passes,
      // and so does a flag without text storage.
      if (f->changed && !f->choices.empty() && f->text != nullptr) {
        if (auto st = checkChoice(*f, *f->text); !st) return st;
      }
    }
  }
  return {};
}

// ---- FlagView ----

Flag* FlagView::byName(std::string_view name) const {
  for (auto* list : {&local, &inherited}) {
    for (Flag* f : *list) {
      if (f->name == name) return f;
    }
  }
  return nullptr;
}

Flag* FlagView::byShort(char c) const {
  // Zero marks a flag without shorthand, so a NUL byte in the arguments would otherwise match the
  // first such flag.
  if (c == 0) return nullptr;
  for (auto* list : {&local, &inherited}) {
    for (Flag* f : *list) {
      if (f->shorthand == c) return f;
    }
  }
  return nullptr;
}

// ---- Parser ----

Command& Parser::root(const Command& cmd) {
  const Command* c = &cmd;
  while (c->parent_ != nullptr) c = c->parent_;
  return const_cast<Command&>(*c);
}

std::ostream& Parser::out(const Command& cmd) {
  // Outside execute there is no output stream: nothing is written.
  static std::ostream nowhere(nullptr);
  Command& r = root(cmd);
  return r.out_ != nullptr ? *r.out_ : nowhere;
}

// Collects pointers to flags the commands own; the view must not outlive the tree. Ancestors are
// visited from the nearest outwards and a name already present is skipped, so a command's own flag
// hides an inherited one of the same name, and a parent's hides a grandparent's.
FlagView Parser::flags(const Command& cmd) {
  FlagView v;
  for (const auto& f : cmd.localFlags_) v.local.push_back(f.get());
  for (const auto& f : cmd.persistentFlags_) v.local.push_back(f.get());
  for (const Command* p = cmd.parent_; p != nullptr; p = p->parent_) {
    for (const auto& f : p->persistentFlags_) {
      if (v.byName(f->name) == nullptr) v.inherited.push_back(f.get());
    }
  }
  return v;
}

// Returns the whole subtree to its defaults, so that values and `changed` marks of an earlier
// parse don't leak into the next one. A boolean becomes true only when its default is exactly
// "true".
void Parser::reset(Command& cmd) {
  for (auto* list : {&cmd.localFlags_, &cmd.persistentFlags_}) {
    for (auto& f : *list) {
      f->changed = false;
      if (f->text != nullptr) *f->text = f->defValue;
      if (f->boolean != nullptr) *f->boolean = f->defValue == "true";
    }
  }
  for (auto& k : cmd.children_) reset(*k);
}

Command* Parser::child(const Command& cmd, std::string_view name) {
  for (const auto& k : cmd.children_) {
    if (k->name() == name) return k.get();
  }
  return nullptr;
}

bool Parser::isHelpCommand(const Command& cmd) {
  return cmd.parent_ != nullptr && root(cmd).helpCommand_ == &cmd;
}

bool Parser::isAvailable(const Command& cmd) {
  // Recurses with hasAvailableChildren: a command without `run` counts only if a runnable, visible
  // command lies somewhere below it. A hidden command also hides its subtree from this test.
  if (cmd.hidden || isHelpCommand(cmd)) return false;
  return static_cast<bool>(cmd.run) || hasAvailableChildren(cmd);
}

bool Parser::hasAvailableChildren(const Command& cmd) {
  return std::any_of(cmd.children_.begin(), cmd.children_.end(),
                     [](const auto& k) { return isAvailable(*k); });
}

bool Parser::isListed(const Command& cmd) { return isAvailable(cmd) || isHelpCommand(cmd); }

std::vector<Command*> Parser::listedByName(const Command& cmd) {
  std::vector<Command*> listed;
  for (const auto& k : cmd.children_) {
    if (isListed(*k)) listed.push_back(k.get());
  }
  sortByName(listed);
  return listed;
}

std::string Parser::suggestions(const Command& cmd, const std::string& word) {
  std::string typed = lower(word);
  std::string s;
  for (const auto& k : cmd.children_) {
    if (!isAvailable(*k)) continue;
    std::string name = lower(k->name());
    // The prefix test catches abbreviations too far away for the distance: "st" still suggests
    // "status", four letters longer.
    if (editDistance(typed, name) <= 2 || name.starts_with(typed)) {
      s += fmt::format("\t{}\n", k->name());
    }
  }
  return s.empty() ? s : "Did you mean this?\n" + s;
}

std::optional<size_t> Parser::firstWord(const Command& cmd, const std::vector<std::string>& args) {
  const FlagView v = flags(cmd);
  ArgReader reader(v, args);
  while (true) {
    const auto piece = reader.next();
    switch (piece.kind) {
      case ArgReader::Piece::kWord:
        // "" and "-" name no command.
        if (!args[piece.arg].empty() && args[piece.arg] != "-") return piece.arg;
        break;
      case ArgReader::Piece::kEnd:
      case ArgReader::Piece::kDone:
        return std::nullopt;
      case ArgReader::Piece::kError:
        // The parser reports it once the command is found.
        reader.passOver(piece);
        break;
      case ArgReader::Piece::kFlag:
        break;
    }
  }
}

// Walks down the tree one word at a time. Each matched word is removed but the flags around it
// stay for parse: {"-v", "get", "x"} with a boolean -v ends at "get" with {"-v", "x"}. The flags
// are looked up anew at each level, since a child may know flags its parent doesn't.
Found Parser::find(Command& root, const std::vector<std::string>& args) {
  Found found{&root, args, std::nullopt};
  while (true) {
    auto idx = firstWord(*found.cmd, found.rest);
    if (!idx) break;
    Command* next = child(*found.cmd, found.rest[*idx]);
    if (next == nullptr) break;
    found.rest.erase(found.rest.begin() + static_cast<std::ptrdiff_t>(*idx));
    found.cmd = next;
  }
  Command& c = *found.cmd;
  // Only a root with subcommands that accepts arbitrary arguments is reported here, with
  // suggestions; a rule of no arguments is left to checkArgs.
  if (&c == &root && c.args.kind == ArgRule::kArbitrary && !c.children_.empty()) {
    if (auto idx = firstWord(c, found.rest)) {
      const std::string& word = found.rest[*idx];
      found.error = orv::Error(
          fmt::format("unknown command {} for {}", orv::quote(word), orv::quote(c.commandPath())));
      found.suggestions = suggestions(c, word);
    }
  }
  return found;
}

orv::Status Parser::setFlag(Flag& flag, const std::string& value) {
  // A custom setter takes precedence over the built-in storage, even for a boolean flag.
  if (flag.set) {
    if (auto st = flag.set(value); !st) return st;
  } else if (flag.isBool) {
    auto b = parseBool(value);
    if (!b) {
      std::string name = flag.shorthand != 0 ? fmt::format("-{}, --{}", flag.shorthand, flag.name)
                                             : "--" + flag.name;
      return orv::failf("invalid argument {} for {} flag: parsing {}: invalid syntax",
                        orv::quote(value), orv::quote(name), orv::quote(value));
    }
    if (flag.boolean != nullptr) *flag.boolean = *b;
  } else if (flag.text != nullptr) {
    *flag.text = value;
  }
  // Reached only when the value was accepted; checkExclusiveGroups and checkChoices rely on this
  // mark.
  flag.changed = true;
  return {};
}

orv::Result<ParseResult> Parser::parse(Command& cmd, const std::vector<std::string>& args) {
  const FlagView v = flags(cmd);
  ArgReader reader(v, args);
  ParseResult r;
  while (true) {
    const auto piece = reader.next();
    switch (piece.kind) {
      case ArgReader::Piece::kWord:
        r.positional.push_back(args[piece.arg]);
        break;
      case ArgReader::Piece::kEnd:
        r.terminated = true;
        r.positional.insert(r.positional.end(),
                            args.begin() + static_cast<std::ptrdiff_t>(reader.position()),
                            args.end());
        return r;
      case ArgReader::Piece::kDone:
        return r;
      case ArgReader::Piece::kError:
        return orv::fail(orv::Error(piece.error));
      case ArgReader::Piece::kFlag:
        if (auto st = setFlag(*piece.flag, piece.value); !st) return std::unexpected(st.error());
        break;
    }
  }
}

}  // namespace orv::cli
