// The command layer fed with arbitrary command lines (words separated by
// NUL bytes) against a small tree that uses every feature: groups, local and
// persistent flags, shorthands, hidden flags, exclusive groups, argument
// rules, completion. Whatever the words, execute ends with status 0 or 1 and
// writes at most the one error line (plus the usage hint for an unknown
// command) to the error stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"

namespace {

struct Values {
  std::string socket = "/run/x.sock", format = "yaml", name, hidden;
  bool all = false, on = false, off = false;
};

std::unique_ptr<orv::cli::Command> tree(Values& v) {
  auto root = std::make_unique<orv::cli::Command>();
  root->use = "tool";
  root->shortHelp = "A tool";
  root->longHelp = "A tool.\n\nLonger help.";
  root->version = "1.0";
  root->persistentStringFlag(&v.socket, "socket", 0, v.socket, "path of the socket");
  root->persistentPreRun = [](orv::cli::Command&, const std::vector<std::string>&) {
    return orv::Status{};
  };

  auto status = std::make_unique<orv::cli::Command>();
  status->use = "status";
  status->shortHelp = "Show it";
  status->args = orv::cli::ArgRule::none();
  status->stringFlag(&v.format, "format", 'f', "yaml", "output format: yaml|json").complete =
      [](orv::cli::Command&, const std::vector<std::string>&, const std::string&) {
        return orv::cli::Completion{{{"yaml", ""}, {"json", ""}}, orv::cli::kCompNoFileComp};
      };
  status->boolFlag(&v.all, "all", 'a', false, "everything");
  status->stringFlag(&v.hidden, "secret", 0, "", "").hidden = true;
  status->run = [&v](orv::cli::Command& c, const std::vector<std::string>&) -> orv::Status {
    if (v.format == "bad") return orv::fail(orv::Error("bad format"));
    c.out() << "ok\n";
    return {};
  };
  root->addCommand(std::move(status));

  auto set = std::make_unique<orv::cli::Command>();
  set->use = "set";
  set->shortHelp = "Change it";
  set->args = orv::cli::ArgRule::none();
  set->boolFlag(&v.on, "on", 0, false, "turn on");
  set->boolFlag(&v.off, "off", 0, false, "turn off\nsecond line of help");
  set->stringFlag(&v.name, "name", 'n', "", "a name");
  set->markFlagsMutuallyExclusive({"on", "off"});
  set->run = [](orv::cli::Command&, const std::vector<std::string>&) -> orv::Status {
    return orv::fail(orv::Error("silenced", orv::ErrorKind::Silent));
  };
  root->addCommand(std::move(set));

  auto group = std::make_unique<orv::cli::Command>();
  group->use = "group";
  group->shortHelp = "A group";
  auto add = std::make_unique<orv::cli::Command>();
  add->use = "add <dir> [<dir>...]";
  add->shortHelp = "Add dirs";
  add->args = orv::cli::ArgRule::minimum(1);
  add->run = [](orv::cli::Command&, const std::vector<std::string>&) { return orv::Status{}; };
  group->addCommand(std::move(add));
  root->addCommand(std::move(group));
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(word);
  if (args.size() > 64) return 0;

  Values v;
  auto root = tree(v);
  std::ostringstream out, err;
  int code = root->execute(args, out, err);
  if (code != 0 && code != 1) std::abort();
  const std::string e = err.str();
  if (code == 0 && !e.empty()) std::abort();
  if (!e.empty()) {
    if (e.rfind("Error: ", 0) != 0 || e.back() != '\n') std::abort();
    // One line, unless it is the unknown-command message with its
    // suggestions and usage hint, or the user typed a line break into a word
    // that the message repeats.
    bool typedBreak = false;
    for (const auto& a : args) typedBreak = typedBreak || a.find('\n') != std::string::npos;
    const bool unknown = e.find("unknown command") != std::string::npos;
    const auto lines = std::count(e.begin(), e.end(), '\n');
    if (!unknown && !typedBreak && lines != 1) std::abort();
  }
  return 0;
}
