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
  const int code = status.code;
  // The description is the peer's text: made one line of valid UTF-8 here
  // (sanitize, the status document's rule: control characters and invalid
  // UTF-8 become "?"), so that the error reads the same to every holder.
  // What reaches a terminal is cleaned once more by the error line
  // (cleanForTerminal, which also turns bidirectional controls into "?"):
  // that is the one owner of the terminal's rule, and no text on the way
  // to it needs cleaning for the terminal's sake.
  return Error(
      fmt::format("rpc error: code = {} desc = {}", codeName(code), sanitize(status.message)),
      ErrorKind::Rpc, code);
}

}  // namespace orv::rpc
