/*
 * Runs unary gRPC calls to the daemon over one Unix socket connection that is kept between calls.
 * unaryCallAt gets it from the client's connection(), starts the call and reads until the call
 * ends; exactly one message and an OK status make a success. Failures become errors through
 * statusError or socketConnectError, and the caller's own deadline reads the same whether this
 * side or the daemon noticed it first.
 */
#include "rpc/daemon_client.h"

#include <fmt/core.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "rpc/daemon_socket.h"

namespace orv::rpc {

namespace {

// A file descriptor closed when the holder goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Leaves -1 behind, so the destructor does not close a descriptor that now has another owner.
  int release() { return std::exchange(fd, -1); }
};

// The method's name, the last part of its path.
std::string_view methodName(const char* path) {
  std::string_view p(path);
  // "/orv.daemon.v1.DaemonService/Up" gives "Up". Without a slash, npos + 1 wraps to 0 and the
  // whole text is kept.
  return p.substr(p.rfind('/') + 1);
}

}  // namespace

DaemonServiceClient::DaemonServiceClient(std::string socketPath) : path_(std::move(socketPath)) {}
DaemonServiceClient::~DaemonServiceClient() = default;

std::optional<CallStatus> endedStatus(const Context& ctx) {
  auto ended = ctx.err();
  if (!ended) return std::nullopt;
  if (ended->kind() == ErrorKind::DeadlineExceeded) return deadlineStatus();
  return CallStatus{kCanceled, ended->message()};
}

bool endedByOurDeadline(const CallStatus& st, Deadline deadline) {
  // With 60 ms left the end counts as our deadline, with 400 ms left as the daemon's own. A
  // deadline already past gives a negative difference and counts too.
  return st.code == kDeadlineExceeded && deadline && *deadline - Clock::now() <= kDeadlineSlack;
}

Result<Http2Connection*> DaemonServiceClient::connection(const Context& ctx) {
  if (conn_ && conn_->usable(ctx.deadline())) return conn_.get();
  // Destroys the old connection, so pointers returned earlier dangle. If connecting then fails,
  // conn_ stays null and the next call tries afresh.
  conn_.reset();
  if (auto ended = endedStatus(ctx)) return fail(statusError(*ended));
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int err = sock.fd < 0 ? errno : connectSocketPath(sock.fd, path_, ctx.deadline());
  if (err == ETIMEDOUT) return fail(statusError(deadlineStatus()));
  if (err != 0) return fail(socketConnectError(path_, err));
  conn_ = std::make_unique<Http2Connection>(sock.release());
  return conn_.get();
}

Error unparsableReply(const char* path) {
  return statusError(
      {kInternal, fmt::format("the daemon's {} reply cannot be parsed", methodName(path))});
}

Status unaryCallAt(const Context& ctx, DaemonServiceClient& client, const char* path,
                   const google::protobuf::MessageLite& request, std::string* reply) {
  auto conn = client.connection(ctx);
  if (!conn) return fail(conn.error());
  Http2Connection& c = **conn;
  const auto deadline = ctx.deadline();
  if (auto st = c.start(path, request.SerializeAsString(), deadline); !st.ok()) {
    return fail(statusError(st));
  }
  // How the call ended, the daemon's word for our own deadline replaced.
  auto ended = [&] {
    return statusError(endedByOurDeadline(c.status(), deadline) ? deadlineStatus() : c.status());
  };
  reply->clear();
  if (!c.read(reply, deadline)) {
    if (c.status().ok()) {
      return fail(statusError(
          {kInternal, fmt::format("the daemon's {} reply holds no message", methodName(path))}));
    }
    return fail(ended());
  }
  std::string more;
  // This second read also brings the call to its end, so that the final status is known.
  if (c.read(&more, deadline)) {
    c.cancel();
    return fail(
        statusError({kInternal, fmt::format("the daemon's {} reply holds more than one message",
                                            methodName(path))}));
  }
  // A call may deliver its message and still fail; reply then holds bytes that must not be used.
  if (!c.status().ok()) return fail(ended());
  return {};
}

}  // namespace orv::rpc
