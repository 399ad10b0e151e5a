#include "rpc/daemon_client.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "core/syserr.h"
#include "core/text.h"

namespace orv::rpc {

namespace {

// A file descriptor closed when the holder goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// Connects `sock` to `path` before the deadline: ETIMEDOUT when it passes
// first (a daemon whose accept queue is full lets a connection wait). A path
// longer than a socket address holds is reached through a descriptor of its
// directory, named in /proc.
int connectUnix(int sock, const std::string& path, Deadline deadline) {
  if (deadline) {
    // A Unix socket's connect waits for room in the accept queue for as long
    // as the socket's send time-out allows.
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(*deadline - Clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    timeval tv{static_cast<time_t>(left.count() / 1'000'000),
               static_cast<suseconds_t>(left.count() % 1'000'000)};
    if (::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return errno;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  auto connectTo = [&](const std::string& name) {
    std::memcpy(addr.sun_path, name.data(), name.size());
    addr.sun_path[name.size()] = '\0';
    auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
    while (::connect(sock, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
      if (errno == EAGAIN || errno == EINPROGRESS) return ETIMEDOUT;
      if (errno != EINTR) return errno;
      if (deadline && Clock::now() >= *deadline) return ETIMEDOUT;
    }
    return 0;
  };
  if (path.size() < sizeof(addr.sun_path)) return connectTo(path);

  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  Fd dirFd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.fd < 0) return errno;
  std::string viaDir = fmt::format("/proc/self/fd/{}/{}", dirFd.fd, base);
  if (viaDir.size() >= sizeof(addr.sun_path)) return ENAMETOOLONG;
  return connectTo(viaDir);
}

// How every failure to use the daemon socket reads: "<action> daemon socket
// <path>: <why>", with advice where the user's rights may be the cause. The
// path is shown cleaned, so that the error stays one line.
std::string socketFailure(std::string_view action, std::string_view shownPath, std::string_view why,
                          bool rightsMayBeTheCause) {
  std::string text = fmt::format("{} daemon socket {}: {}", action, shownPath, why);
  if (rightsMayBeTheCause) text += " (try running with sudo)";
  return text;
}

Error connectError(const std::string& path, int err) {
  const std::string why =
      err == ENAMETOOLONG ? "the file name is too long for a Unix socket address" : errnoText(err);
  return statusError({kUnavailable, socketFailure("connect to", sanitize(path), why,
                                                  err == EACCES || err == EPERM)});
}

// The method's name, the last part of its path.
std::string_view methodName(const char* path) {
  std::string_view p(path);
  return p.substr(p.rfind('/') + 1);
}

}  // namespace

Status checkDaemonSocket(const std::string& socketPath) {
  struct stat st;
  if (::stat(socketPath.c_str(), &st) == 0) return {};
  const int err = errno;
  const std::string shown = sanitize(socketPath);
  if (err == ENOENT) return failf("daemon socket {} not found \u2014 is orvd running?", shown);
  // Any other failure to look the path up (a directory on the way that the
  // user may not search, among others) may be a matter of rights.
  return fail(Error(socketFailure("stat", shown, pathError("stat", shown, err).message(), true)));
}

DaemonServiceClient::DaemonServiceClient(std::string socketPath) : path_(std::move(socketPath)) {}
DaemonServiceClient::~DaemonServiceClient() = default;

std::optional<CallStatus> endedStatus(const Context& ctx) {
  auto ended = ctx.err();
  if (!ended) return std::nullopt;
  if (ended->kind() == ErrorKind::DeadlineExceeded) return deadlineStatus();
  return CallStatus{kCanceled, ended->message()};
}

Result<Http2Connection*> DaemonServiceClient::connection(const Context& ctx) {
  if (conn_ && conn_->usable(ctx.deadline())) return conn_.get();
  conn_.reset();
  if (auto ended = endedStatus(ctx)) return fail(statusError(*ended));
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int err = sock.fd < 0 ? errno : connectUnix(sock.fd, path_, ctx.deadline());
  if (err == ETIMEDOUT) return fail(statusError(deadlineStatus()));
  if (err != 0) return fail(connectError(path_, err));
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
  reply->clear();
  if (!c.read(reply, deadline)) {
    if (c.status().ok()) {
      return fail(statusError(
          {kInternal, fmt::format("the daemon's {} reply holds no message", methodName(path))}));
    }
    return fail(statusError(c.status()));
  }
  std::string more;
  if (c.read(&more, deadline)) {
    c.cancel();
    return fail(
        statusError({kInternal, fmt::format("the daemon's {} reply holds more than one message",
                                            methodName(path))}));
  }
  if (!c.status().ok()) return fail(statusError(c.status()));
  return {};
}

}  // namespace orv::rpc
