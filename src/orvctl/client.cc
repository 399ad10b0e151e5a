#include "orvctl/client.h"

#include <fmt/core.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/syserr.h"
#include "core/text.h"

namespace orvctl {

orv::Result<Connection> dial(const std::string& socketPath) {
  // The error line stays one line: a path with control characters or bytes
  // that are not UTF-8 is shown cleaned.
  const std::string shown = orv::sanitize(socketPath);
  struct stat st;
  if (::stat(socketPath.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      return orv::failf("daemon socket {} not found \u2014 is orvd running?", shown);
    }
    orv::Error cause = orv::pathError("stat", shown, errno);
    return orv::fail(orv::Error(
        fmt::format("stat daemon socket {}: {} (try running with sudo)", shown, cause.message())));
  }
  Connection conn;
  conn.client = std::make_unique<DaemonServiceClient>(socketPath);
  return conn;
}

DaemonOpener completionDialer(const Invocation& inv) {
  return [&inv](const cli::Command& cmd) -> orv::Result<std::unique_ptr<DaemonServiceClient>> {
    auto conn = dial(cmd.changed("socket") ? inv.socketPath : resolveSocketPath());
    if (!conn) return orv::fail(conn.error());
    return std::move(conn->client);
  };
}

std::shared_ptr<prefsFlags> addSettingsFlags(cli::Command& cmd, const Invocation& inv,
                                             bool forLogin) {
  auto flags = std::make_shared<prefsFlags>();
  flags->openDaemon = completionDialer(inv);
  if (forLogin) {
    flags->registerForLogin(cmd);
  } else {
    flags->registerFlags(cmd);
  }
  return flags;
}

}  // namespace orvctl
