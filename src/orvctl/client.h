// The connection to the daemon that every daemon command opens.
#pragma once

#include <memory>

#include "core/error.h"
#include "rpc/daemon_client.h"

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
orv::Result<Connection> dial();

}  // namespace orvctl
