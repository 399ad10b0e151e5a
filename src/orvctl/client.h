// The connection to the daemon that every daemon command opens.
#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "orvctl/commands.h"
#include "rpc/daemon_client.h"
#include "settings/prefs_flags.h"

namespace orvctl {

// The client of the daemon; it connects on its first call and closes when
// the command's run function returns.
struct Connection {
  std::unique_ptr<orv::rpc::DaemonServiceClient> client;
};

// Checks that something exists at socketPath and makes a lazily connecting
// client for it.
orv::Result<Connection> dial(const std::string& socketPath);

// The daemon for completing a flag value. The root's pre-run step does not
// run while completing: the socket is chosen the same way it would.
orv::settings::DaemonOpener completionDialer(const Invocation& inv);

// Dials the invocation's socket and makes one call under ctx; the
// connection closes when this returns.
template <class Request, class Response>
orv::Status callDaemon(const Invocation& inv, const orv::Context& ctx,
                       orv::rpc::Method<Request, Response> method, const Request& request,
                       Response* response) {
  auto conn = dial(inv.socketPath);
  if (!conn) return orv::fail(conn.error());
  return orv::rpc::unaryCall(ctx, *conn->client, method, request, response);
}

// The settings flags of a command (`set`, `up`; `login` with forLogin),
// registered on cmd, their --exit-node completion asking the invocation's
// daemon. The command's run function keeps the returned flags alive.
std::shared_ptr<orv::settings::prefsFlags> addSettingsFlags(orv::cli::Command& cmd,
                                                            const Invocation& inv,
                                                            bool forLogin = false);

}  // namespace orvctl
