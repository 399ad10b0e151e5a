#include "rpc/daemon_client.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <grpc/impl/codegen/grpc_types.h>
#include <grpcpp/create_channel_posix.h>
#include <grpcpp/support/channel_arguments.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/syserr.h"
#include "core/text.h"

namespace orv::rpc {

namespace {

// The largest reply the tool takes from its daemon. The daemon is local and
// trusted, but a bound keeps memory bounded: 64 MiB holds the status of a
// network of some 400,000 peers.
constexpr int kMaxReceiveBytes = 64 << 20;

// A file descriptor closed when the holder goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// Connects `sock` to `path`. A path longer than a socket address holds is
// reached through a descriptor of its directory, named in /proc.
int connectUnix(int sock, const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  auto connectTo = [&](const std::string& name) {
    std::memcpy(addr.sun_path, name.data(), name.size());
    addr.sun_path[name.size()] = '\0';
    auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
    while (::connect(sock, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
      if (errno != EINTR) return errno;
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

Error connectError(const std::string& path, int err) {
  const std::string why =
      err == ENAMETOOLONG ? "the file name is too long for a Unix socket address" : errnoText(err);
  std::string desc = fmt::format("connect to daemon socket {}: {}", sanitize(path), why);
  if (err == EACCES || err == EPERM) desc += " (try running with sudo)";
  return statusError(grpc::Status(grpc::StatusCode::UNAVAILABLE, desc));
}

}  // namespace

Result<grpc::Channel*> DaemonServiceClient::channel() {
  if (channel_) return channel_.get();
  if (connectError_) return fail(*connectError_);

  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int err = sock.fd < 0 ? errno : connectUnix(sock.fd, path_);
  if (err != 0) {
    connectError_ = connectError(path_, err);
    return fail(*connectError_);
  }
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(kMaxReceiveBytes);
  // The authority a channel to a Unix socket target would send.
  args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, "localhost");
  // One connection, one call at a time, never retried.
  args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
  channel_ = grpc::CreateCustomInsecureChannelFromFd("unix", sock.release(), args);
  return channel_.get();
}

}  // namespace orv::rpc
