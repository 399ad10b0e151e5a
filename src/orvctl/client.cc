/*
 * Opens daemon connections for commands and gives the settings flags a way to ask the daemon
 * during completion. A command calls dial, which checks the socket path before building a client;
 * completion goes through completionDialer, which picks the path itself, calls dial and passes on
 * the bare client.
 */
#include "orvctl/client.h"

#include "rpc/daemon_socket.h"

namespace orvctl {

orv::Result<Connection> dial(const std::string& socketPath) {
  if (auto checked = orv::rpc::checkDaemonSocket(socketPath); !checked) {
    return orv::fail(checked.error());
  }
  Connection conn;
  conn.client = std::make_unique<orv::rpc::DaemonServiceClient>(socketPath);
  return conn;
}

orv::settings::DaemonOpener completionDialer(const Invocation& inv) {
  // The opener holds inv by reference, so the invocation must outlive every command that keeps the
  // flags.
  return [&inv](const orv::cli::Command& cmd)
             -> orv::Result<std::unique_ptr<orv::rpc::DaemonServiceClient>> {
    auto conn = dial(cmd.changed("socket") ? inv.socketPath : resolveSocketPath());
    if (!conn) return orv::fail(conn.error());
    return std::move(conn->client);
  };
}

std::shared_ptr<orv::settings::prefsFlags> addSettingsFlags(orv::cli::Command& cmd,
                                                            const Invocation& inv, bool forLogin) {
  auto flags = std::make_shared<orv::settings::prefsFlags>();
  flags->openDaemon = completionDialer(inv);
  // The invocation may change its limit after the tree is built.
  flags->completionLimit = [&inv] { return inv.completionLimit; };
  if (forLogin) {
    flags->registerForLogin(cmd);
  } else {
    flags->registerFlags(cmd);
  }
  return flags;
}

}  // namespace orvctl
