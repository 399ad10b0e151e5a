// The command constructors and the process-wide settings they share.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"

namespace orvctl {

inline constexpr const char* kDefaultSocketPath = "/run/tamarelorv/orvd.sock";
inline constexpr const char* kVersion = ORV_VERSION;
inline constexpr const char* defaultControllerHost = ORV_DEFAULT_CONTROLLER_HOST;

// The daemon socket path: bound to --socket, rewritten by the root's
// pre-run step, read by dial.
extern std::string socketPath;

std::unique_ptr<cli::Command> newRootCmd();
std::string resolveSocketPath();
bool pexaAvailable();

std::unique_ptr<cli::Command> newStatusCmd();
std::unique_ptr<cli::Command> newUpCmd();
std::unique_ptr<cli::Command> newDownCmd();
std::unique_ptr<cli::Command> newLoginCmd();
std::unique_ptr<cli::Command> newLogoutCmd();
std::unique_ptr<cli::Command> newSetCmd();
std::unique_ptr<cli::Command> newPexaCmd();

}  // namespace orvctl
