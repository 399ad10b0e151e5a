// The connection to the daemon that every daemon command opens.
#pragma once

#include <grpcpp/channel.h>

#include <memory>

#include "core/error.h"
#include "orv/daemon/v1/daemon.grpc.pb.h"

namespace orvctl {

namespace pb = orv::daemon::v1;
using DaemonServiceClient = pb::DaemonService::Stub;

// A channel and its client. The channel closes when the last reference goes,
// which is when the command's run function returns.
struct Connection {
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<DaemonServiceClient> client;
};

// Checks that something exists at socketPath and makes a lazily connecting
// channel to it.
orv::Result<Connection> dial();

}  // namespace orvctl
