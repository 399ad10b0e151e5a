#include "rpc/channel.h"

#include <fmt/core.h>
#include <google/protobuf/stubs/logging.h>
#include <grpc/support/log.h>

#include "core/text.h"

namespace orv::rpc {

namespace {
void dropGrpcLog(gpr_log_func_args*) {}
}  // namespace

void silenceLibraryLogs() {
  gpr_set_log_function(dropGrpcLog);
  gpr_set_log_verbosity(GPR_LOG_SEVERITY_ERROR);
  google::protobuf::SetLogHandler(nullptr);
}

std::string unixTarget(const std::string& path) {
  std::string escaped;
  escaped.reserve(path.size());
  for (char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
        std::string_view("-._~/").find(c) != std::string_view::npos) {
      escaped.push_back(c);
    } else {
      escaped += fmt::format("%{:02X}", b);
    }
  }
  if (!escaped.empty() && escaped.front() == '/') return "unix://" + escaped;
  return "unix:" + escaped;
}

void applyDeadline(grpc::ClientContext& call, const Context& ctx) {
  if (auto d = ctx.deadline()) {
    // gRPC takes system_clock deadlines; translate from the steady clock.
    call.set_deadline(std::chrono::system_clock::now() + (*d - Clock::now()));
  }
}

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

Error statusError(const grpc::Status& status) {
  int code = status.error_code();
  // The description is the peer's text and goes to a terminal: control
  // characters and invalid UTF-8 are shown as "?".
  std::string desc = sanitize(status.error_message());
  ErrorKind kind = ErrorKind::Rpc;
  if (code == grpc::StatusCode::UNKNOWN && desc == "Stream removed") {
    // The transport's text when the connection broke before the daemon
    // answered (a peer that speaks no gRPC, a daemon that went away): a
    // connection failure.
    code = grpc::StatusCode::UNAVAILABLE;
  } else if (code == grpc::StatusCode::DEADLINE_EXCEEDED && desc == "Deadline Exceeded") {
    // The RPC layer's own text for a deadline of ours that passed.
    desc = "context deadline exceeded";
  }
  std::string codeText = codeName(code);
  if (code < 0 || code > 16) codeText = fmt::format("Code({})", code);
  return Error(fmt::format("rpc error: code = {} desc = {}", codeText, desc), kind, code);
}

}  // namespace orv::rpc
