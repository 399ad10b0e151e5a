// `orvctl down`: ask the daemon to disconnect.

#include <chrono>
#include <memory>

#include "orvctl/client.h"
#include "orvctl/commands.h"
#include "rpc/channel.h"

namespace orvctl {

namespace {
constexpr auto kDownLimit = std::chrono::seconds(10);
}  // namespace

std::unique_ptr<cli::Command> newDownCmd(Invocation& inv) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "down";
  cmd->shortHelp = "Disconnect from the VPN";
  cmd->args = cli::ArgRule::none();
  cmd->run = [&inv](cli::Command&, const std::vector<std::string>&) -> orv::Status {
    auto limited = inv.context.withTimeout(kDownLimit);
    pb::DownResponse resp;
    if (auto st = callDaemon(inv, limited, daemon::Down, pb::DownRequest(), &resp); !st) return st;
    inv.output() << "Disconnected.\n";
    return {};
  };
  return cmd;
}

}  // namespace orvctl
