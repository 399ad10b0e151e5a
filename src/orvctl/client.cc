#include "orvctl/client.h"

#include <fmt/core.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/syserr.h"
#include "core/text.h"
#include "orvctl/commands.h"

namespace orvctl {

orv::Result<Connection> dial() {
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

}  // namespace orvctl
