// The built-in commands and flags every tree gets: `help [command]`,
// `completion <shell>`, -h/--help, and -v/--version where a version is set.
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <ostream>

#include "cli/internal.h"
#include "core/quote.h"

namespace orv::cli {

namespace {

// `[`a` `b`]`: the words a help topic was asked for.
std::string topicList(const std::vector<std::string>& words) {
  std::string s = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) s += ' ';
    const auto& w = words[i];
    // A backtick inside a word would close the quotes early, and a control character could break
    // the line, so such words go through orv::quote instead. The cast matters where char is
    // signed: the bytes of a non-ASCII word would be negative there, compare below 0x20 and lose
    // the plain form.
    bool plain = std::none_of(w.begin(), w.end(), [](char c) {
      auto u = static_cast<unsigned char>(c);
      return c == '`' || u < 0x20 || u == 0x7f;
    });
    s += plain ? "`" + w + "`" : orv::quote(w);
  }
  return s + "]";
}

}  // namespace

std::unique_ptr<Command> Parser::builtinCommand(std::string use, std::string shortHelp,
                                                std::string longHelp) {
  auto cmd = std::make_unique<Command>();
  cmd->use = std::move(use);
  cmd->shortHelp = std::move(shortHelp);
  cmd->longHelp = std::move(longHelp);
  cmd->builtin_ = true;
  return cmd;
}

// Adds one subcommand per shell under completion. The root is read just for its name, which is put
// into the help texts now, while the script itself takes the name again when the command runs.
void Parser::addShellCommands(Command& root, Command& completion) {
  struct Shell {
    const char* name;
    // A fmt format string in which {0} becomes the program name, so a literal brace in these texts
    // has to be doubled.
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
    // The load text comes from a table and is no compile-time constant, hence fmt::runtime. For a
    // root named tool, the bash entry reads "source <(tool completion bash)".
    auto cmd = builtinCommand(
        sh.name, fmt::format("Generate the autocompletion script for {}", sh.name),
        fmt::format("Generate the autocompletion script for {} for the {} shell.\n\n", prog,
                    sh.name) +
            fmt::format(fmt::runtime(sh.load), prog));
    cmd->args = ArgRule::none();
    // The handler runs after this function has returned and the table is gone, so it captures its
    // own copy of the name instead of sh.
    std::string shell = sh.name;
    cmd->run = [shell](Command& c, const std::vector<std::string>&) -> Status {
      Parser::out(c) << Completer::script(shell, Parser::root(c).name());
      return {};
    };
    completion.addCommand(std::move(cmd));
  }
}

// Completes the tree in two steps whose order matters: the help and completion commands go in
// first, so that the flag walk at the end reaches them too. While prepared_ is set, another call
// changes nothing.
void Parser::prepare(Command& root) {
  if (root.prepared_) return;
  root.prepared_ = true;

  // A root that runs by itself and has no subcommands gets just the flags.
  if (!root.children_.empty() || !root.run) {
    // A command of the tree's own with this name wins, and helpCommand_ is then not set here.
    if (child(root, "help") == nullptr) {
      auto help = builtinCommand("help [command]", "Help about any command",
                                 fmt::format("Help provides help for any command in the "
                                             "application.\n"
                                             "Simply type {} help [path to command] for full "
                                             "details.",
                                             root.name()));
      // An unknown topic is no failure: for the word foo it prints "Unknown help topic [`foo`]"
      // and the root's help to the normal output, and the status is still success.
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
        // Leftover words mean the path typed so far does not lead to a command, so there is
        // nothing to offer.
        if (f.error || !f.rest.empty()) return comp;
        for (Command* k : listedByName(*f.cmd)) {
          if (k->name().starts_with(toComplete))
            comp.candidates.push_back({k->name(), k->shortHelp});
        }
        return comp;
      };
      // The root owns the command from here on; helpCommand_ merely points to it.
      root.helpCommand_ = &root.addCommand(std::move(help));
    }
    if (child(root, "completion") == nullptr) {
      Command& c = root.addCommand(builtinCommand(
          "completion", "Generate the autocompletion script for the specified shell",
          fmt::format("Generate the autocompletion script for {} for the specified shell.\n"
                      "See each sub-command's help for details on how to use the generated "
                      "script.\n",
                      root.name())));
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
      // A command that already uses -h, for example for a host, keeps it and gets --help without a
      // shorthand.
      char sh = v.byShort('h') == nullptr ? 'h' : 0;
      c->boolFlag(&c->helpFlag_, "help", sh, false, "help for " + c->name());
    }
    if (!c->version.empty() && v.byName("version") == nullptr) {
      // The flags are collected again because --help may have been added since v was taken.
      char sh = flags(*c).byShort('v') == nullptr ? 'v' : 0;
      c->boolFlag(&c->versionFlag_, "version", sh, false, "version for " + c->name());
    }
  }
}

}  // namespace orv::cli
