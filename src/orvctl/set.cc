// `orvctl set`: change the daemon's settings and report what is now in force.
#include <memory>

#include "orvctl/client.h"
#include "orvctl/commands.h"
#include "settings/apply_prefs.h"
#include "settings/prefs_flags.h"

namespace orvctl {

std::unique_ptr<cli::Command> newSetCmd() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "set";
  cmd->shortHelp = "Change daemon settings";
  cmd->args = cli::ArgRule::none();
  auto flags = std::make_shared<prefsFlags>();
  flags->registerFlags(*cmd);
  cmd->run = [flags](cli::Command& cmd, const std::vector<std::string>&) -> orv::Status {
    auto request = flags->buildRequest(cmd);
    if (!request) return orv::fail(request.error());
    if (!*request) return orv::failf("no settings specified; see --help for available flags");

    auto conn = dial();
    if (!conn) return orv::fail(conn.error());
    auto step = cmd.context().withTimeout(kApplyPrefsLimit);
    if (auto st = resolveExitNode(step, *conn->client, **request); !st) return st;
    return applyPrefs(step, *conn->client, **request, cmd.out());
  };
  return cmd;
}

}  // namespace orvctl
