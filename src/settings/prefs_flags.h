// The settings flags shared by `set`, `up` and `login`, and their translation
// into one SetPrefsRequest that carries only the settings the user named.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "core/error.h"
#include "rpc/daemon_client.h"

namespace orv::settings {

// Opens a client of the daemon while a value is being completed; the
// command being completed tells where the daemon is.
using DaemonOpener = std::function<orv::Result<std::unique_ptr<orv::rpc::DaemonServiceClient>>(
    const cli::Command& cmd)>;

// The parsed values of the settings flags of one command. Each command owns
// one, which must outlive the command (the flags write into it).
struct prefsFlags {
  std::string advertiseSubnetRouter;
  bool revokeSubnetRouter = false;
  bool acceptSubnetRouter = false;
  bool rejectSubnetRouter = false;
  bool advertiseExitNode = false;
  bool revokeExitNode = false;
  std::string exitNode;
  bool unsetExitNode = false;
  std::string dnsMode;
  std::string portForward;
  bool revokePortForward = false;
  std::string hostname;

  // Where --exit-node finds its candidates; without it there are none.
  DaemonOpener openDaemon;
  // How long that lookup may take (the user waits at the prompt), from
  // whoever holds the limit; asked when completing, so that it follows a
  // change. Without it there are no candidates either.
  std::function<std::chrono::milliseconds()> completionLimit;

  // All twelve flags and the five mutually exclusive pairs (`set`, `up`).
  // ("register" is a keyword in C++.)
  void registerFlags(cli::Command& cmd);
  // The seven common flags only: no clearing flags, no pairs (`login`).
  void registerForLogin(cli::Command& cmd) { registerCommon(cmd); }

  // Validates the flags and builds the request: nullopt when no setting was
  // named, an error at the first invalid value. A text flag counts as named
  // when it appeared at all (an empty value is an error); a boolean only
  // when true.
  orv::Result<std::optional<orv::daemon::v1::lite::SetPrefsRequest>> buildRequest() const;

 private:
  void registerCommon(cli::Command& cmd);
  // The text settings, checked in flag order; whether any was named.
  orv::Result<bool> addValues(orv::daemon::v1::lite::SetPrefsRequest& req) const;
  // The boolean settings that are on; whether any was.
  bool addSwitches(orv::daemon::v1::lite::SetPrefsRequest& req) const;

  // The registered text flags, which know whether they appeared.
  struct TextFlags {
    const cli::Flag* advertiseSubnetRouter = nullptr;
    const cli::Flag* exitNode = nullptr;
    const cli::Flag* dnsMode = nullptr;
    const cli::Flag* portForward = nullptr;
    const cli::Flag* hostname = nullptr;
  } given_;
  // Partners of the exclusive pairs registered with the common flags.
  const cli::Flag* acceptSubnetFlag_ = nullptr;
  const cli::Flag* advertiseExitFlag_ = nullptr;
};

// Splits at commas, trims white space from each piece and keeps the
// non-empty pieces in order. No validation: the daemon judges the values
// (routes and port-forward rules alike).
std::vector<std::string> splitList(std::string_view text);

}  // namespace orv::settings
