// Shell completion: the hidden `__complete` command and the scripts of
// `completion bash|zsh|fish|powershell` that call it.
//
// Protocol: the script runs `<program> __complete <words...> <current word>`
// (the current word may be empty). The program prints one candidate per
// line, "value" or "value<TAB>description", then ":<directive>", where the
// directive is a sum of CompDirective bits. Nothing is run and nothing is
// written to standard error.
#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <ostream>

#include "cli/completion_scripts.h"
#include "cli/internal.h"

namespace orv::cli {

Completion completePaths(Command&, const std::vector<std::string>&, const std::string&) {
  return {{}, kCompDefault};
}

namespace {

std::string firstLine(std::string_view s) {
  auto nl = s.find('\n');
  return std::string(s.substr(0, nl));
}

// The value-taking flag that a short cluster such as "-af" leaves waiting
// for its value in the next word; nullptr when the cluster is complete.
// `unknown` is set when the cluster names a flag the command lacks.
Flag* pendingShort(const FlagView& v, std::string_view cluster, bool& unknown) {
  for (size_t j = 1; j < cluster.size(); ++j) {
    Flag* f = v.byShort(cluster[j]);
    if (f == nullptr) {
      unknown = true;
      return nullptr;
    }
    if (f->isBool) continue;
    return j + 1 == cluster.size() ? f : nullptr;  // else the value follows inline
  }
  return nullptr;
}

// The value-taking flag that the word `prev` leaves waiting for its value
// in the next word: "--name" or a short cluster; nullptr when none.
Flag* pendingFlag(const FlagView& v, const std::string& prev, bool& unknown) {
  if (prev.find('=') != std::string::npos) return nullptr;
  if (prev.size() >= 3 && prev.starts_with("--")) {
    Flag* f = v.byName(std::string_view(prev).substr(2));
    unknown = f == nullptr;
    return f != nullptr && !f->isBool ? f : nullptr;
  }
  if (prev.size() >= 2 && prev[0] == '-' && prev[1] != '-') return pendingShort(v, prev, unknown);
  return nullptr;
}

// What the word under the cursor is: a flag's value ("--flag=<word>",
// "-f=<word>", or the word after a value-taking flag), or else a flag name,
// a command or an argument.
struct Target {
  Flag* flag = nullptr;                // whose value is completed
  bool unknownFlag = false;            // the word or the one before names no flag
  std::string valuePrefix;             // "--flag=", put back in front of each candidate
  std::string word;                    // the part of the word to complete
  std::optional<std::string> valueOf;  // the flag word taken from `rest`
};

Target findTarget(const FlagView& view, std::vector<std::string>& rest, const std::string& typed) {
  Target t;
  t.word = typed;
  // The word after a value-taking flag is its value, whatever it starts
  // with: a value may begin with "-".
  if (!rest.empty()) {
    t.flag = pendingFlag(view, rest.back(), t.unknownFlag);
    if (t.flag != nullptr) {
      t.valueOf = rest.back();
      rest.pop_back();
      return t;
    }
    if (t.unknownFlag) return t;
  }
  auto eq = typed.find('=');
  if (typed.starts_with("-") && eq != std::string::npos) {
    std::string_view head = std::string_view(typed).substr(0, eq);
    if (head.starts_with("--")) {
      t.flag = view.byName(head.substr(2));
    } else if (head.size() >= 2) {
      t.flag = view.byShort(head.back());
    }
    t.unknownFlag = t.flag == nullptr;
    t.valuePrefix = typed.substr(0, eq + 1);
    t.word = typed.substr(eq + 1);
  }
  return t;
}

Completion flagValues(Command& cmd, const Flag& flag, const std::vector<std::string>& positional,
                      const std::string& word) {
  if (flag.complete) return flag.complete(cmd, positional, word);
  if (flag.isBool) return {{{"true", ""}, {"false", ""}}, kCompNoFileComp};
  // A text flag says what its values are; without a completion function
  // nothing is offered, file names neither.
  return {{}, kCompNoFileComp};
}

Completion flagNames(const FlagView& view) {
  Completion c;
  for (std::vector<Flag*> list : {view.local, view.inherited}) {
    sortByName(list);
    for (const Flag* f : list) {
      if (f->hidden || f->changed) continue;
      c.candidates.push_back({"--" + f->name, f->usage});
      if (f->shorthand != 0) c.candidates.push_back({std::string{'-', f->shorthand}, f->usage});
    }
  }
  c.directive = kCompNoFileComp;
  return c;
}

// Subcommands (before any argument or local flag) and the command's own
// argument candidates.
// `kids` are the listed subcommands, none once a local flag was given.
Completion wordsOf(Command& cmd, const std::vector<Command*>& kids,
                   const std::vector<std::string>& positional, const std::string& word) {
  Completion c;
  c.directive = kCompDefault;
  if (positional.empty()) {
    for (Command* k : kids) c.candidates.push_back({k->name(), k->shortHelp});
    if (!kids.empty()) c.directive = kCompNoFileComp;
  }
  if (cmd.validArgs) {
    Completion args = cmd.validArgs(cmd, positional, word);
    c.candidates.insert(c.candidates.end(), args.candidates.begin(), args.candidates.end());
    c.directive = args.directive;
  } else if (cmd.run && cmd.args.kind == ArgRule::kNone) {
    c.directive = kCompNoFileComp;  // nothing to complete: no file names either
  }
  return c;
}

void emit(std::ostream& out, const std::vector<Candidate>& cands, const std::string& prefix,
          int directive) {
  for (const auto& c : cands) {
    std::string line = prefix + firstLine(c.value);
    std::string desc = firstLine(c.description);
    if (!desc.empty()) line += "\t" + desc;
    // A protocol line: blanks at either end would reach the shell as part
    // of the value.
    line = std::string(trimAsciiSpace(line));
    if (!line.empty()) out << line << "\n";
  }
  out << ":" << directive << "\n";
}

}  // namespace

void Completer::complete(Command& root, const std::vector<std::string>& args, std::ostream& out) {
  const std::string typed = args.empty() ? std::string() : args.back();
  std::vector<std::string> words(args.begin(), args.empty() ? args.end() : args.end() - 1);

  Found found = Parser::find(root, words);
  if (found.error) return emit(out, {}, "", kCompError);
  Command& cmd = *found.cmd;
  FlagView view = Parser::flags(cmd);
  std::vector<std::string> rest = std::move(found.rest);
  Target target = findTarget(view, rest, typed);

  // Parse what was typed so that the flags given so far are set for the
  // completion functions. Nothing runs.
  auto parsed = Parser::parse(cmd, rest);
  if (!parsed) return emit(out, {}, "", kCompError);
  std::vector<std::string> positional = parsed->positional;
  if (parsed->terminated) {
    // After "--" every word is an argument: no flag or flag value.
    if (target.valueOf) positional.push_back(*target.valueOf);
    target = Target{.word = typed};
  }
  if (target.unknownFlag) return emit(out, {}, "", kCompError);
  if (cmd.helpFlag_ || cmd.versionFlag_) return emit(out, {}, "", kCompNoFileComp);

  Completion c;
  if (target.flag != nullptr) {
    c = flagValues(cmd, *target.flag, positional, target.word);
  } else if (!parsed->terminated && target.word.starts_with("-")) {
    c = flagNames(view);
  } else {
    bool localSet = std::any_of(cmd.localFlags_.begin(), cmd.localFlags_.end(),
                                [](const auto& f) { return f->changed; });
    std::vector<Command*> kids = localSet ? std::vector<Command*>{} : Parser::listedByName(cmd);
    c = wordsOf(cmd, kids, positional, target.word);
  }

  // With FilterFileExt or FilterDirs the candidates are extensions or a
  // directory for the shell, not words to match.
  if ((c.directive & (kCompFilterFileExt | kCompFilterDirs)) == 0) {
    std::erase_if(c.candidates,
                  [&](const Candidate& k) { return !k.value.starts_with(target.word); });
  }
  emit(out, c.candidates, target.valuePrefix, c.directive);
}

namespace {

// The scripts (src/cli/completion) hold two placeholders: @NAME@ the
// program, @FN@ the program as a shell identifier.
std::string fill(std::string_view tmpl, const std::string& program) {
  std::string fn;
  for (char c : program) {
    fn += (std::isalnum(static_cast<unsigned char>(c)) != 0) ? c : '_';
  }
  std::string out;
  for (size_t i = 0; i < tmpl.size();) {
    if (tmpl.substr(i).starts_with("@NAME@")) {
      out += program;
      i += 6;
    } else if (tmpl.substr(i).starts_with("@FN@")) {
      out += fn;
      i += 4;
    } else {
      out += tmpl[i++];
    }
  }
  return out;
}

}  // namespace

std::string Completer::script(std::string_view shell, const std::string& program) {
  if (shell == "bash") return fill(scripts::kBashScript, program);
  if (shell == "zsh") return fill(scripts::kZshScript, program);
  if (shell == "fish") return fill(scripts::kFishScript, program);
  if (shell == "powershell") return fill(scripts::kPowershellScript, program);
  return {};
}

}  // namespace orv::cli
