#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/path.h"
#include "orvctl/commands.h"

namespace orvctl {

std::string resolveSocketPath() {
  // A relative value is ignored, as the XDG Base Directory rules ask: the
  // socket would depend on the working directory, where anyone may have
  // planted a daemon that takes the sign-in's key.
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir != nullptr && *dir == '/') {
    std::string candidate = orv::cleanPath(std::string(dir) + "/orvd.sock");
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0) return candidate;
  }
  return kDefaultSocketPath;
}

// The first executable match decides, even when it doesn't count: with PATH=":/usr/bin" and
// orvpexa in the working directory, the result is false whatever /usr/bin holds.
bool pexaAvailable() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  while (true) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/orvpexa";
    struct stat st;
    // Directories are ruled out by hand because X_OK on a directory means permission to search it.
    if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      // A match through a relative or empty entry does not count.
      return !dir.empty() && dir.front() == '/';
    }
    // This must come before the prefix is removed: npos + 1 wraps to 0, and the last entry would
    // be tried forever.
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

Root::Root(RootOptions options)
    : invocation_(std::make_unique<Invocation>()), command_(std::make_unique<orv::cli::Command>()) {
  Invocation& inv = *invocation_;
  orv::cli::Command& root = *command_;
  root.use = "orvctl";
  root.shortHelp = "TamarelORV CLI";
  root.longHelp = std::string(
                      "TamarelORV CLI. Controls the TamarelORV daemon (orvd) over its Unix domain "
                      "socket.\n\nOpen source licenses: https://") +
                  defaultControllerHost + "/licenses";
  root.version = kVersion;
  // Help fits the terminal it is shown on, else 80 columns.
  root.helpColumns = [&inv] {
    return inv.terminal.columns().value_or(orv::cli::kDefaultHelpColumns);
  };
  root.persistentStringFlag(&inv.socketPath, "socket", 0, inv.socketPath,
                            "path of the daemon's Unix domain socket")
      .complete = orv::cli::completePaths;
  root.persistentPreRun = [&inv](orv::cli::Command& cmd,
                                 const std::vector<std::string>&) -> orv::Status {
    if (!cmd.changed("socket")) inv.socketPath = resolveSocketPath();
    return {};
  };

  // Registration order: status, up, down, login, logout, set, doctor, then
  // pexa.
  using Maker = std::unique_ptr<orv::cli::Command> (*)(Invocation&);
  const std::pair<std::string_view, Maker> commands[] = {
      {"status", newStatusCmd}, {"up", newUpCmd},         {"down", newDownCmd},
      {"login", newLoginCmd},   {"logout", newLogoutCmd}, {"set", newSetCmd},
      {"doctor", newDoctorCmd},
  };
  // What the command line needs: a command named by its first word after
  // any --socket flags (which is then the command word, whatever the other
  // flags), or nothing but the root for "--version" alone.
  std::optional<std::string_view> only;
  if (const auto* line = options.commandLine; line != nullptr) {
    size_t word = 0;
    while (word < line->size()) {
      const std::string& flag = (*line)[word];
      if (flag == "--socket" && word + 1 < line->size()) {
        word += 2;  // its value, whatever it looks like
      } else if (flag.starts_with("--socket=")) {
        ++word;
      } else {
        break;
      }
    }
    if (word < line->size()) {
      const std::string& first = (*line)[word];
      const bool ours =
          first == "pexa" || std::any_of(std::begin(commands), std::end(commands),
                                         [&](const auto& c) { return c.first == first; });
      if (ours) only = first;
    }
    if (line->size() == 1 && line->front() == "--version") only = "";
  }
  for (const auto& [name, make] : commands) {
    if (!only || *only == name) root.addCommand(make(inv));
  }
  if (options.pexa && (!only || *only == "pexa")) {
    auto& pexa = root.addCommand(newPexaCmd(inv));
    if (options.explainPexaCondition) {
      if (pexa.longHelp.empty()) pexa.longHelp = pexa.shortHelp;
      pexa.longHelp +=
          "\n\nThis command group is offered only when the program orvpexa is found on the "
          "search path (see PATH under ENVIRONMENT).";
    }
  }
}

int Root::execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // The stream is borrowed, so it must outlive the run.
  invocation_->out = &out;
  invocation_->context = orv::Context();
  return command_->execute(args, out, err);
}

}  // namespace orvctl
