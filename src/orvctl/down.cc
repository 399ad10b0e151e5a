// `orvctl down`: ask the daemon to disconnect.

#include <memory>

#include "orvctl/client.h"
#include "orvctl/commands.h"
#include "orvctl/limits.h"

namespace orvctl {

namespace lite = orv::daemon::v1::lite;
namespace methods = orv::rpc::methods;

std::unique_ptr<orv::cli::Command> newDownCmd(Invocation& inv) {
  auto cmd = std::make_unique<orv::cli::Command>();
  cmd->use = "down";
  cmd->shortHelp = "Disconnect from the VPN";
  cmd->args = orv::cli::ArgRule::none();
  cmd->run = [&inv](orv::cli::Command&, const std::vector<std::string>&) -> orv::Status {
    // The ten seconds start before callDaemon opens the client, so connecting, which happens on
    // the first call, counts against them.
    auto limited = inv.context.withTimeout(kDownLimit);
    lite::DownResponse resp;
    if (auto st = callDaemon(inv, limited, methods::Down, lite::DownRequest(), &resp); !st)
      return st;
    // Reached only after the daemon has answered Down without an error; a failed call returns its
    // error and prints nothing here.
    inv.output() << "Disconnected.\n";
    return {};
  };
  return cmd;
}

}  // namespace orvctl
