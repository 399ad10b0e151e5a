// The command tree of the tool, and what one run of it shares between its
// commands.
#pragma once

#include <chrono>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "core/context.h"
#include "orvctl/limits.h"
#include "signin/device_auth.h"
#include "term/spinner.h"

namespace orvctl {

inline constexpr const char* kDefaultSocketPath = "/run/tamarelorv/orvd.sock";
inline constexpr const char* kVersion = ORV_VERSION;
inline constexpr const char* defaultControllerHost = ORV_DEFAULT_CONTROLLER_HOST;

// What the commands of one run work with. The root owns it; each command
// holds a reference. Its defaults describe the process (standard output, the
// environment, the protocol's timing); a test may change them before a run.
struct Invocation {
  // The daemon socket: bound to --socket, chosen by the root's pre-run step
  // when the flag is absent.
  std::string socketPath = kDefaultSocketPath;
  // Where the results go: the stream the run was given.
  std::ostream* out = nullptr;
  // Bounds the run: the background context, fresh for every run.
  orv::Context context;
  // What the output is, for the waiting indicator: standard output as the
  // process found it, and the frame period.
  orv::term::Terminal terminal = orv::term::standardOutput();
  // The sign-in's HTTPS client (trusted roots from the environment) and the
  // controller's polling rules.
  orv::signin::DeviceFlowOptions signIn;
  // How long completing --exit-node waits for the daemon: the user waits at
  // the prompt.
  std::chrono::milliseconds completionLimit = kCompletionLimit;

  std::ostream& output() const { return *out; }
};

// What the tree is built for.
struct RootOptions {
  // Offer the pexa group (the tool offers it when orvpexa is installed).
  bool pexa = false;
  // Say in the pexa group's long help when the group is offered (for the
  // manual page, which documents the group in any case).
  bool explainPexaCondition = false;
  // The command line the tree is built for, when it is known: only the part
  // it needs is built (the one command its first word names; none for
  // "--version" alone). Any other command line gets the whole tree.
  const std::vector<std::string>* commandLine = nullptr;
};

// The root command and the invocation its commands share.
class Root {
 public:
  explicit Root(RootOptions options);
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  // One run: parses args, runs the chosen command with its results on `out`
  // and reports a failure as one "Error: ..." line on `err`. The exit status.
  int execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

  orv::cli::Command& command() { return *command_; }
  Invocation& invocation() { return *invocation_; }

 private:
  std::unique_ptr<Invocation> invocation_;
  std::unique_ptr<orv::cli::Command> command_;
};

// The per-user socket ($XDG_RUNTIME_DIR/orvd.sock) when it exists, else the
// system one.
std::string resolveSocketPath();
// Whether an executable orvpexa is found through an absolute entry of PATH.
bool pexaAvailable();

std::unique_ptr<orv::cli::Command> newStatusCmd(Invocation& inv);
std::unique_ptr<orv::cli::Command> newUpCmd(Invocation& inv);
std::unique_ptr<orv::cli::Command> newDownCmd(Invocation& inv);
std::unique_ptr<orv::cli::Command> newLoginCmd(Invocation& inv);
std::unique_ptr<orv::cli::Command> newLogoutCmd(Invocation& inv);
std::unique_ptr<orv::cli::Command> newSetCmd(Invocation& inv);
std::unique_ptr<orv::cli::Command> newDoctorCmd(Invocation& inv);
std::unique_ptr<orv::cli::Command> newPexaCmd(Invocation& inv);

}  // namespace orvctl
