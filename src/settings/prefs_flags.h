// The settings flags shared by `set`, `up` and `login`, and their translation
// into one SetPrefsRequest that carries only the settings the user named.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "core/error.h"
#include "rpc/daemon_client.h"

namespace orvctl {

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

  // All twelve flags and the five mutually exclusive pairs (`set`, `up`).
  // ("register" is a keyword in C++.)
  void registerFlags(cli::Command& cmd);
  // The seven common flags only: no clearing flags, no pairs (`login`).
  void registerForLogin(cli::Command& cmd);
  void registerCommon(cli::Command& cmd);

  // Validates the flags of `cmd` and builds the request: nullopt when no
  // setting was named, an error at the first invalid value. A text flag
  // counts as named when it appeared at all (an empty value is an error); a
  // boolean only when true.
  orv::Result<std::optional<orv::rpc::pb::SetPrefsRequest>> buildRequest(
      const cli::Command& cmd) const;
};

// Splits at commas, trims white space from each piece and keeps the
// non-empty pieces in order. No validation: the daemon judges the values.
std::vector<std::string> splitRoutes(std::string_view text);
std::vector<std::string> splitRules(std::string_view text);

}  // namespace orvctl
