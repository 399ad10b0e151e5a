// `orvctl up`: check the sign-in, apply any settings, connect and wait until
// the tunnel runs.
#include "orvctl/up.h"

#include <fmt/core.h>

#include <memory>

#include "core/text.h"
#include "orvctl/client.h"
#include "orvctl/commands.h"
#include "orvctl/limits.h"
#include "rpc/events.h"
#include "settings/apply_prefs.h"
#include "settings/prefs_flags.h"

namespace orvctl {

namespace lite = orv::daemon::v1::lite;
namespace methods = orv::rpc::methods;

namespace {

// States in which the daemon has no sign-in to connect with.
bool needsLogin(const std::string& state) {
  // The match is exact, so any other state, an empty one included, passes as signed in and lets
  // the command go on.
  return state == "NoState" || state == "NeedsLogin" || state == "NoBackend";
}

}  // namespace

// One deadline in ctx covers both Up and the wait, so time spent on the first is gone for the
// second. An error from either is returned as it came, without a closing line.
orv::Status connectAndWait(const orv::Context& ctx, orv::rpc::DaemonServiceClient& client,
                           std::ostream& out) {
  lite::UpResponse upResponse;
  if (auto st = orv::rpc::unaryCall(ctx, client, methods::Up, lite::UpRequest(), &upResponse);
      !st) {
    return st;
  }
  // Flushed because the wait below may block, and a buffered line would not show until later.
  out << "Connecting...\n" << std::flush;

  if (auto st = orv::rpc::watchUntil(ctx, client, orv::rpc::waitForState("Running")); !st) {
    return st;
  }

  // The address is a courtesy: ask under a limit of its own, however little
  // of the connect limit is left, and succeed without it.
  orv::Context fresh;
  auto limited = fresh.withTimeout(kAddressLimit);
  lite::GetStatusResponse status;
  // A failed query and an empty address both end in the plain line; the && keeps status from being
  // read after a failure.
  if (orv::rpc::unaryCall(limited, client, methods::GetStatus, lite::GetStatusRequest(), &status) &&
      !status.self_ip().empty()) {
    // The address arrives as raw bytes from the daemon, so it is cleaned before it reaches the
    // terminal.
    out << fmt::format("Connected. IP: {}\n", orv::cleanForTerminal(status.self_ip()));
  } else {
    out << "Connected.\n";
  }
  return {};
}

std::unique_ptr<orv::cli::Command> newUpCmd(Invocation& inv) {
  auto cmd = std::make_unique<orv::cli::Command>();
  cmd->use = "up";
  cmd->shortHelp = "Connect to the VPN (starts the login flow first if not authenticated)";
  cmd->args = orv::cli::ArgRule::none();
  auto flags = addSettingsFlags(*cmd, inv);
  // inv is captured by reference and must outlive the command.
  cmd->run = [flags, &inv](orv::cli::Command&, const std::vector<std::string>&) -> orv::Status {
    // Built before dialing, so settings that cannot form a request fail without contacting the
    // daemon.
    auto request = flags->buildRequest();
    if (!request) return orv::fail(request.error());

    auto conn = dial(inv.socketPath);
    if (!conn) return orv::fail(conn.error());
    // The client belongs to conn, which therefore has to stay in scope until the last call.
    auto& client = *conn->client;

    lite::GetStatusResponse status;
    {
      auto limited = inv.context.withTimeout(kStatusCheckLimit);
      if (auto st = orv::rpc::unaryCall(limited, client, methods::GetStatus,
                                        lite::GetStatusRequest(), &status);
          !st) {
        return st;
      }
    }
    // Checked before the settings are applied: without a sign-in the command stops with the
    // daemon's settings untouched.
    if (needsLogin(status.state())) {
      inv.output() << fmt::format(
                          "Authentication required. Sign in at:\n\n    https://{}/login\n\n",
                          defaultControllerHost)
                   << std::flush;
      return orv::fail(orv::Error("not authenticated", orv::ErrorKind::Silent));
    }

    // Settings go in before Up, and a failure here means that Up is not sent.
    if (auto st =
            orv::settings::applyPrefsIfAny(inv.context, client, std::move(*request), inv.output());
        !st)
      return st;

    auto limited = inv.context.withTimeout(kConnectLimit);
    return connectAndWait(limited, client, inv.output());
  };
  return cmd;
}

}  // namespace orvctl
