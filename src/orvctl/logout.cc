// `orvctl logout`: ask the daemon to log out and discard the sign-in.

#include <memory>

#include "orvctl/client.h"
#include "orvctl/commands.h"
#include "orvctl/limits.h"

namespace orvctl {

namespace lite = orv::daemon::v1::lite;
namespace methods = orv::rpc::methods;

std::unique_ptr<orv::cli::Command> newLogoutCmd(Invocation& inv) {
  auto cmd = std::make_unique<orv::cli::Command>();
  cmd->use = "logout";
  cmd->shortHelp = "Log out and discard the authentication session";
  cmd->args = orv::cli::ArgRule::none();
  // inv is captured by reference and read only at run time, so it has to live at least as long as
  // the command.
  cmd->run = [&inv](orv::cli::Command&, const std::vector<std::string>&) -> orv::Status {
    auto limited = inv.context.withTimeout(kLogoutLimit);
    lite::LogoutResponse resp;
    if (auto st = callDaemon(inv, limited, methods::Logout, lite::LogoutRequest(), &resp); !st)
      return st;
    // The confirmation follows a successful reply only; an error status goes back to the caller
    // unchanged.
    inv.output() << "Logged out.\n";
    return {};
  };
  return cmd;
}

}  // namespace orvctl
