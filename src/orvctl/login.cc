// `orvctl login`: sign this machine in through the controller's device
// authorization flow, hand the key to the daemon and wait until the daemon
// reports the sign-in; then apply any settings flags given alongside.
#include "orvctl/login.h"

#include <grpcpp/client_context.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "orvctl/apply_prefs.h"
#include "orvctl/client.h"
#include "orvctl/commands.h"
#include "orvctl/device_auth.h"
#include "orvctl/prefs_flags.h"
#include "rpc/channel.h"
#include "rpc/events.h"

namespace orvctl {

namespace {

// The user signs in in a browser: minutes, not seconds.
constexpr auto kLoginLimit = std::chrono::seconds(900);
constexpr auto kConfigureLimit = std::chrono::seconds(60);

struct loginFlags {
  std::string loginEndpoint;
  std::string format;
  prefsFlags prefs;
};

}  // namespace

std::string resolveLoginEndpoint(std::string value) {
  if (value.empty()) value = defaultControllerHost;
  // The controller is always reached over https, whatever was typed.
  if (value.starts_with("https://")) value.erase(0, 8);
  if (value.starts_with("http://")) value.erase(0, 7);
  while (!value.empty() && value.back() == '/') value.pop_back();
  return "https://" + value;
}

orv::Status configureAndWait(const orv::Context& ctx, DaemonServiceClient& client,
                             const std::string& controllerURL, const std::string& authKey,
                             loginOutput& out) {
  {
    auto step = ctx.withTimeout(kConfigureLimit);
    pb::ConfigureRequest req;
    req.set_controller_url(controllerURL);
    req.set_auth_key(authKey);
    pb::ConfigureResponse resp;
    if (auto st = orv::rpc::unaryCall(step, client, daemon::Configure, req, &resp); !st) {
      return st;
    }
  }
  if (authKey.empty()) return {};

  out.emitRegistering();
  // The rest of the sign-in limit, not the Configure step's.
  if (auto st = orv::rpc::watchUntil(ctx, client, orv::rpc::isAuthComplete); !st) return st;
  out.emitAuthenticated();
  return {};
}

std::unique_ptr<cli::Command> newLoginCmd() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "login";
  cmd->shortHelp = "Authenticate with the controller (does not connect)";
  cmd->args = cli::ArgRule::none();

  auto flags = std::make_shared<loginFlags>();
  cmd->stringFlag(&flags->loginEndpoint, "login-endpoint", 0, "", "").hidden = true;
  cli::Flag& format =
      cmd->stringFlag(&flags->format, "format", 'f', "text", "output format: text|json");
  format.complete = [](cli::Command&, const std::vector<std::string>&, const std::string&) {
    return cli::Completion{{{"text", ""}, {"json", ""}}, cli::CompNoFileComp};
  };
  flags->prefs.registerForLogin(*cmd);

  cmd->run = [flags](cli::Command& cmd, const std::vector<std::string>&) -> orv::Status {
    // Everything that can be checked locally comes before the socket.
    auto out = newLoginOutput(flags->format, cmd.out());
    if (!out) return orv::fail(out.error());
    auto request = flags->prefs.buildRequest(cmd);
    if (!request) return orv::fail(request.error());

    auto conn = dial();
    if (!conn) return orv::fail(conn.error());
    auto ctx = cmd.context().withTimeout(kLoginLimit);

    auto signedIn = runDeviceAuthFlow(ctx, resolveLoginEndpoint(flags->loginEndpoint), *out);
    if (!signedIn) return orv::fail(signedIn.error());
    if (auto st = configureAndWait(ctx, *conn->client, signedIn->endpoint, signedIn->key, *out);
        !st) {
      return st;
    }
    return applyPrefsIfAny(ctx, *conn->client, std::move(*request), cmd.out());
  };
  return cmd;
}

}  // namespace orvctl
