#include "orvctl/client.h"

#include <fmt/core.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/syserr.h"
#include "orvctl/commands.h"
#include "rpc/channel.h"

namespace orvctl {

orv::Result<Connection> dial() {
  struct stat st;
  if (::stat(socketPath.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      return orv::failf("daemon socket {} not found \u2014 is orvd running?", socketPath);
    }
    orv::Error cause = orv::pathError("stat", socketPath, errno);
    return orv::fail(orv::Error(fmt::format("stat daemon socket {}: {} (try running with sudo)",
                                            socketPath, cause.message())));
  }
  auto channel = orv::rpc::unixChannel(socketPath);
  if (!channel) return orv::failf("connect to daemon: cannot create a channel to {}", socketPath);
  Connection conn;
  conn.client = pb::DaemonService::NewStub(channel);
  conn.channel = std::move(channel);
  return conn;
}

}  // namespace orvctl
