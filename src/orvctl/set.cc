// `orvctl set`: change the daemon's settings and report what is now in force.
#include <memory>

#include "orvctl/client.h"
#include "orvctl/commands.h"
#include "settings/apply_prefs.h"
#include "settings/prefs_flags.h"

namespace orvctl {

std::unique_ptr<orv::cli::Command> newSetCmd(Invocation& inv) {
  auto cmd = std::make_unique<orv::cli::Command>();
  cmd->use = "set";
  cmd->shortHelp = "Change daemon settings";
  cmd->args = orv::cli::ArgRule::none();
  auto flags = addSettingsFlags(*cmd, inv);
  cmd->run = [flags, &inv](orv::cli::Command&, const std::vector<std::string>&) -> orv::Status {
    // The result has two layers: a failed build is reported as it stands, while a successful but
    // empty one means that no setting was given. Both end the command before it dials, so neither
    // needs a running daemon.
    auto request = flags->buildRequest();
    if (!request) return orv::fail(request.error());
    if (!*request) return orv::failf("no settings specified; see --help for available flags");

    auto conn = dial(inv.socketPath);
    if (!conn) return orv::fail(conn.error());
    // The request is moved out, and conn stays in scope until the call has returned.
    return orv::settings::applyPrefsIfAny(inv.context, *conn->client, std::move(*request),
                                          inv.output());
  };
  return cmd;
}

}  // namespace orvctl
