// The connection to the daemon that every daemon command opens.
#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "orvctl/commands.h"
#include "rpc/daemon_client.h"
#include "settings/prefs_flags.h"

namespace orvctl {

namespace pb = orv::rpc::pb;
namespace daemon = orv::rpc::daemon;
using orv::rpc::DaemonServiceClient;

// The client of the daemon; it connects on its first call and closes when
// the command's run function returns.
struct Connection {
  std::unique_ptr<DaemonServiceClient> client;
};

// Checks that something exists at socketPath and makes a lazily connecting
// client for it.
orv::Result<Connection> dial(const std::string& socketPath);

// The daemon for completing a flag value. The root's pre-run step does not
// run while completing: the socket is chosen the same way it would.
DaemonOpener completionDialer(const Invocation& inv);

}  // namespace orvctl
