#include "rpc/status_error.h"

#include <fmt/core.h>

#include <iterator>
#include <string>

#include "core/text.h"

namespace orv::rpc {

const char* codeName(int code) {
  static const char* const names[] = {
      "OK",       "Canceled",        "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",   "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",      "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated",
  };
  if (code >= 0 && code < static_cast<int>(std::size(names))) return names[code];
  return "Unknown";
}

Error statusError(const CallStatus& status) {
  int code = status.code;
  // The description is the peer's text and goes to a terminal: control
  // characters and invalid UTF-8 are shown as "?".
  std::string desc = sanitize(status.message);
  if (code == kDeadlineExceeded && desc == "Deadline Exceeded") {
    // A server's own text for a deadline of ours that passed there first.
    desc = "context deadline exceeded";
  }
  return Error(fmt::format("rpc error: code = {} desc = {}", codeName(code), desc), ErrorKind::Rpc,
               code);
}

}  // namespace orv::rpc
