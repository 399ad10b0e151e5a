// The command tree, flag parsing and dispatch.
#include "cli/command.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>

#include "cli/internal.h"
#include "core/quote.h"
#include "core/text.h"

namespace cli {

namespace {

// Single-quoted form of one byte of a shorthand cluster: 'x', '\'' or '\xNN'.
std::string quoteChar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (c == '\'') return "'\\''";
  if (c == '\\') return "'\\\\'";
  if (u >= 0x20 && u < 0x7f) return fmt::format("'{}'", c);
  return fmt::format("'\\x{:02x}'", u);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + cost});
      diag = up;
    }
  }
  return row[b.size()];
}

std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    return false;
  }
  return std::nullopt;
}

// `[`a` `b`]`: the words a help topic was asked for.
std::string topicList(const std::vector<std::string>& words) {
  std::string s = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) s += ' ';
    const auto& w = words[i];
    bool plain = std::none_of(w.begin(), w.end(), [](char c) {
      auto u = static_cast<unsigned char>(c);
      return c == '`' || u < 0x20 || u == 0x7f;
    });
    s += plain ? "`" + w + "`" : orv::quote(w);
  }
  return s + "]";
}

}  // namespace

void Parser::addShellCommands(Command& root, Command& completion) {
  struct Shell {
    const char* name;
    const char* load;
  };
  const std::string prog = root.name();
  const Shell shells[] = {
      {"bash",
       "To load completions in your current shell session:\n\n"
       "\tsource <({0} completion bash)\n\n"
       "To load completions for every new session, save the output as\n"
       "~/.local/share/bash-completion/completions/{0} (or /etc/bash_completion.d/{0}).\n"},
      {"zsh",
       "Completion must be enabled in your environment (autoload -U compinit; compinit).\n\n"
       "To load completions in your current shell session:\n\n"
       "\tsource <({0} completion zsh)\n\n"
       "To load completions for every new session, save the output as \"_{0}\" in a\n"
       "directory of your $fpath.\n"},
      {"fish",
       "To load completions in your current shell session:\n\n"
       "\t{0} completion fish | source\n\n"
       "To load completions for every new session, save the output as\n"
       "~/.config/fish/completions/{0}.fish.\n"},
      {"powershell",
       "To load completions in your current shell session:\n\n"
       "\t{0} completion powershell | Out-String | Invoke-Expression\n\n"
       "To load completions for every new session, add the output of the above command\n"
       "to your powershell profile.\n"},
  };
  for (const auto& sh : shells) {
    auto cmd = std::make_unique<Command>();
    cmd->use = sh.name;
    cmd->shortHelp = fmt::format("Generate the autocompletion script for {}", sh.name);
    cmd->longHelp = fmt::format("Generate the autocompletion script for {} for the {} shell.\n\n",
                                prog, sh.name) +
                    fmt::format(fmt::runtime(sh.load), prog);
    cmd->args = ArgRule::none();
    cmd->builtin_ = true;
    std::string shell = sh.name;
    cmd->run = [shell](Command& c, const std::vector<std::string>&) -> Status {
      Parser::out(c) << Completer::script(shell, Parser::root(c).name());
      return {};
    };
    completion.addCommand(std::move(cmd));
  }
}

// ---- Command ----

std::string Command::name() const {
  auto sp = use.find(' ');
  return sp == std::string::npos ? use : use.substr(0, sp);
}

std::string Command::commandPath() const {
  return parent_ != nullptr ? parent_->commandPath() + " " + name() : name();
}

Command& Command::addCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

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

Flag& Command::choiceFlag(std::string* target, std::string name, char shorthand,
                          std::vector<std::string> values, const std::string& what) {
  Flag& f = stringFlag(target, std::move(name), shorthand, values.front(),
                       fmt::format("{}: {}", what, fmt::join(values, "|")));
  f.choices = std::move(values);
  f.complete = [&f](Command&, const std::vector<std::string>&, const std::string&) {
    Completion c;
    for (const auto& v : f.choices) c.candidates.push_back({v, ""});
    return c;
  };
  return f;
}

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
  f->defValue = def ? "true" : "false";
  f->usage = std::move(usage);
  localFlags_.push_back(std::move(f));
  return *localFlags_.back();
}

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
  persistentFlags_.push_back(std::move(localFlags_.back()));
  localFlags_.pop_back();
  return f;
}

void Command::markFlagsMutuallyExclusive(std::vector<std::string> names) {
  exclusiveGroups_.push_back(std::move(names));
}

bool Command::changed(const std::string& flagName) const {
  Flag* f = Parser::flags(*this).byName(flagName);
  return f != nullptr && f->changed;
}

Flag* Command::lookupFlag(const std::string& flagName) {
  return Parser::flags(*this).byName(flagName);
}

std::ostream& Command::out() const { return Parser::out(*this); }

std::string Command::helpText() const {
  Parser::prepare(Parser::root(*this));
  return Help::text(*this);
}

void writeErrorLine(std::ostream& err, std::string_view message) {
  err << "Error: " << orv::sanitize(message) << '\n';
}

int Command::execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Command& root = Parser::root(*this);
  root.out_ = &out;
  root.err_ = &err;
  Parser::prepare(root);
  Parser::reset(root);

  if (!args.empty() && args[0] == "__complete") {
    Completer::complete(root, std::vector<std::string>(args.begin() + 1, args.end()), out);
    return 0;
  }

  Found found = Parser::find(root, args);
  if (found.error) {
    writeErrorLine(err, found.error->message());
    err << found.suggestions << "Run '" << root.commandPath() << " --help' for usage.\n";
    return 1;
  }
  Command& cmd = *found.cmd;
  auto report = [&](const orv::Error& e) {
    if (!e.is(orv::ErrorKind::Silent)) {
      writeErrorLine(err, e.message());
    }
    return 1;
  };

  auto parsed = Parser::parse(cmd, found.rest);
  if (!parsed) return report(parsed.error());
  if (cmd.helpFlag_) {
    out << Help::text(cmd);
    return 0;
  }
  if (!cmd.version.empty() && cmd.versionFlag_) {
    out << cmd.name() << " version " << cmd.version << "\n";
    return 0;
  }
  if (!cmd.run) {
    out << Help::text(cmd);
    return 0;
  }
  const auto& positional = parsed->positional;
  if (auto st = Parser::checkArgs(cmd, positional); !st) return report(st.error());
  if (auto st = Parser::checkExclusiveGroups(cmd); !st) return report(st.error());
  if (auto st = Parser::preRun(cmd, positional); !st) return report(st.error());
  auto st = cmd.run(cmd, positional);
  if (!st) return report(st.error());
  return 0;
}

// ---- Checks before running ----

Status Parser::checkArgs(const Command& cmd, const std::vector<std::string>& positional) {
  switch (cmd.args.kind) {
    case ArgRule::None:
      if (!positional.empty()) {
        return orv::fail(
            orv::Error(fmt::format("unknown command {} for {}", orv::quote(positional[0]),
                                   orv::quote(cmd.commandPath()))));
      }
      break;
    case ArgRule::MinimumN:
      if (static_cast<int>(positional.size()) < cmd.args.n) {
        return orv::fail(orv::Error(fmt::format("requires at least {} arg(s), only received {}",
                                                cmd.args.n, positional.size())));
      }
      break;
    case ArgRule::Arbitrary:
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
        Flag* f = owner->lookupFlag(name);
        if (f != nullptr && f->changed) set.push_back(name);
      }
      if (set.size() < 2) continue;
      std::sort(set.begin(), set.end());
      std::string key = fmt::format("{}", fmt::join(group, " "));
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
    if (p->persistentPreRun) return p->persistentPreRun(cmd, positional);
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
  Command& r = root(cmd);
  return r.out_ != nullptr ? *r.out_ : std::cout;
}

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

void Parser::prepare(Command& root) {
  if (root.prepared_) return;
  root.prepared_ = true;

  if (!root.children_.empty() || !root.run) {
    if (child(root, "help") == nullptr) {
      auto help = std::make_unique<Command>();
      help->use = "help [command]";
      help->builtin_ = true;
      help->shortHelp = "Help about any command";
      help->longHelp = fmt::format(
          "Help provides help for any command in the application.\n"
          "Simply type {} help [path to command] for full details.",
          root.name());
      help->run = [](Command& c, const std::vector<std::string>& words) -> Status {
        Command& r = Parser::root(c);
        std::ostream& o = Parser::out(c);
        Found f = Parser::find(r, words);
        if (f.error) {
          o << "Unknown help topic " << topicList(words) << "\n" << Help::text(r);
        } else {
          o << Help::text(*f.cmd);
        }
        return {};
      };
      help->validArgs = [](Command& c, const std::vector<std::string>& words,
                           const std::string& toComplete) {
        Completion comp;
        Found f = Parser::find(Parser::root(c), words);
        if (f.error || !f.rest.empty()) return comp;
        std::vector<Command*> kids;
        for (const auto& k : f.cmd->children_) kids.push_back(k.get());
        std::sort(kids.begin(), kids.end(),
                  [](Command* a, Command* b) { return a->name() < b->name(); });
        for (Command* k : kids) {
          if (!isAvailable(*k) && !isHelpCommand(*k)) continue;
          if (k->name().starts_with(toComplete))
            comp.candidates.push_back({k->name(), k->shortHelp});
        }
        return comp;
      };
      root.helpCommand_ = &root.addCommand(std::move(help));
    }
    if (child(root, "completion") == nullptr) {
      auto completion = std::make_unique<Command>();
      completion->use = "completion";
      completion->builtin_ = true;
      completion->shortHelp = "Generate the autocompletion script for the specified shell";
      completion->longHelp = fmt::format(
          "Generate the autocompletion script for {} for the specified shell.\n"
          "See each sub-command's help for details on how to use the generated script.\n",
          root.name());
      Command& c = root.addCommand(std::move(completion));
      Parser::addShellCommands(root, c);
    }
  }

  // Built-in flags: -h/--help everywhere, -v/--version where a version is set.
  std::vector<Command*> stack{&root};
  while (!stack.empty()) {
    Command* c = stack.back();
    stack.pop_back();
    for (const auto& k : c->children_) stack.push_back(k.get());
    FlagView v = flags(*c);
    if (v.byName("help") == nullptr) {
      char sh = v.byShort('h') == nullptr ? 'h' : 0;
      c->boolFlag(&c->helpFlag_, "help", sh, false, "help for " + c->name());
    }
    if (!c->version.empty() && v.byName("version") == nullptr) {
      char sh = flags(*c).byShort('v') == nullptr ? 'v' : 0;
      c->boolFlag(&c->versionFlag_, "version", sh, false, "version for " + c->name());
    }
  }
}

void Parser::reset(Command& cmd) {
  for (auto* list : {&cmd.localFlags_, &cmd.persistentFlags_}) {
    for (auto& f : *list) f->changed = false;
  }
  cmd.helpFlag_ = false;
  cmd.versionFlag_ = false;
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
  if (cmd.hidden || isHelpCommand(cmd)) return false;
  return static_cast<bool>(cmd.run) || hasAvailableChildren(cmd);
}

bool Parser::hasAvailableChildren(const Command& cmd) {
  return std::any_of(cmd.children_.begin(), cmd.children_.end(),
                     [](const auto& k) { return isAvailable(*k); });
}

std::string Parser::suggestions(const Command& cmd, const std::string& word) {
  std::string typed = lower(word);
  std::string s;
  for (const auto& k : cmd.children_) {
    if (!isAvailable(*k)) continue;
    std::string name = lower(k->name());
    if (editDistance(typed, name) <= 2 || name.starts_with(typed)) {
      s += fmt::format("\t{}\n", k->name());
    }
  }
  return s.empty() ? s : "\nDid you mean this?\n" + s + "\n";
}

std::optional<size_t> Parser::firstWord(const Command& cmd, const std::vector<std::string>& args) {
  FlagView v = flags(cmd);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") return std::nullopt;
    if (s.empty() || s[0] != '-') {
      if (!s.empty()) return i;
      continue;
    }
    if (s.size() == 1) continue;
    if (s[1] == '-') {
      if (s.find('=') != std::string::npos) continue;
      Flag* f = v.byName(std::string_view(s).substr(2));
      // An unknown flag is taken to have a value, like any text flag.
      if (f == nullptr || !f->isBool) ++i;
      continue;
    }
    std::string_view shorts = std::string_view(s).substr(1);
    for (size_t j = 0; j < shorts.size(); ++j) {
      Flag* f = v.byShort(shorts[j]);
      if (f == nullptr) {
        if (shorts.size() == 1) ++i;
        break;
      }
      if (j + 1 < shorts.size() && shorts[j + 1] == '=') break;
      if (f->isBool) continue;
      if (j + 1 == shorts.size()) ++i;
      break;
    }
  }
  return std::nullopt;
}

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
  if (&c == &root && c.args.kind == ArgRule::Arbitrary && !c.children_.empty()) {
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
  flag.changed = true;
  return {};
}

orv::Result<ParseResult> Parser::parse(Command& cmd, const std::vector<std::string>& args) {
  FlagView v = flags(cmd);
  ParseResult r;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') {
      r.positional.push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {
        r.terminated = true;
        r.positional.insert(r.positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                            args.end());
        break;
      }
      std::string_view body = std::string_view(s).substr(2);
      if (body[0] == '-' || body[0] == '=') return orv::failf("bad flag syntax: {}", s);
      auto eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      Flag* f = v.byName(name);
      if (f == nullptr) return orv::failf("unknown flag: --{}", name);
      std::string value;
      if (eq != std::string_view::npos) {
        value = body.substr(eq + 1);
      } else if (f->isBool) {
        value = "true";
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return orv::failf("flag needs an argument: {}", s);
      }
      if (auto st = setFlag(*f, value); !st) return std::unexpected(st.error());
      continue;
    }
    std::string_view shorts = std::string_view(s).substr(1);
    while (!shorts.empty()) {
      char c = shorts[0];
      Flag* f = v.byShort(c);
      if (f == nullptr) {
        return orv::failf("unknown shorthand flag: {} in -{}", quoteChar(c), shorts);
      }
      std::string value;
      std::string_view next = shorts.substr(1);
      if (shorts.size() > 2 && shorts[1] == '=') {
        value = shorts.substr(2);
        next = {};
      } else if (f->isBool) {
        value = "true";
      } else if (shorts.size() > 1) {
        value = shorts.substr(1);
        next = {};
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return orv::failf("flag needs an argument: {} in -{}", quoteChar(c), shorts);
      }
      if (auto st = setFlag(*f, value); !st) return std::unexpected(st.error());
      shorts = next;
    }
  }
  return r;
}

}  // namespace cli
