#include "rpc/daemon_socket.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/syserr.h"
#include "rpc/status_error.h"

namespace orv::rpc {

namespace {

// The path goes into the message as it is: the error line cleans what it
// shows.
std::string socketFailure(std::string_view action, std::string_view path, std::string_view why,
                          bool rightsMayBeTheCause) {
  std::string text = fmt::format("{} daemon socket {}: {}", action, path, why);
  if (rightsMayBeTheCause) text += " (try running with sudo)";
  return text;
}

// stat follows links: what is neither of the others is a regular file.
SocketPathKind kindOf(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFSOCK:
      return SocketPathKind::Socket;
    case S_IFDIR:
      return SocketPathKind::Directory;
    case S_IFIFO:
      return SocketPathKind::Fifo;
    case S_IFCHR:
      return SocketPathKind::CharacterDevice;
    case S_IFBLK:
      return SocketPathKind::BlockDevice;
    default:
      return SocketPathKind::RegularFile;
  }
}

// Connects to a name that a socket address holds, again when a signal
// interrupts the wait, while the deadline has not passed.
int connectToName(int sock, std::string_view name, std::optional<Clock::time_point> deadline) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (name.size() >= sizeof(addr.sun_path)) return ENAMETOOLONG;
  std::memcpy(addr.sun_path, name.data(), name.size());
  auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
  while (::connect(sock, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    if (errno == EAGAIN || errno == EINPROGRESS) return ETIMEDOUT;
    if (errno != EINTR) return errno;
    if (deadline && Clock::now() >= *deadline) return ETIMEDOUT;
  }
  return 0;
}

// The name of group `gid`, or its number when it has none.
std::string groupName(gid_t gid) {
  std::vector<char> buf(4096);
  group gr{};
  group* found = nullptr;
  while (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == ERANGE) {
    buf.resize(buf.size() * 2);
  }
  return found != nullptr ? std::string(found->gr_name) : std::to_string(gid);
}

}  // namespace

SocketPathState examineSocketPath(const std::string& path) {
  SocketPathState state;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    state.lookupError = errno;
    state.kind =
        state.lookupError == ENOENT ? SocketPathKind::Missing : SocketPathKind::Unexaminable;
    return state;
  }
  state.kind = kindOf(st.st_mode);
  if (state.kind != SocketPathKind::Socket) return state;
  state.mayConnect = ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
  state.groupMayConnect = (st.st_mode & S_IWGRP) != 0;
  state.groupId = st.st_gid;
  return state;
}

std::string_view nonSocketKindText(SocketPathKind kind) {
  switch (kind) {
    case SocketPathKind::Directory:
      return "a directory";
    case SocketPathKind::RegularFile:
      return "a regular file";
    case SocketPathKind::Fifo:
      return "a FIFO";
    case SocketPathKind::CharacterDevice:
      return "a character device";
    case SocketPathKind::BlockDevice:
      return "a block device";
    case SocketPathKind::Missing:
    case SocketPathKind::Unexaminable:
    case SocketPathKind::Socket:
      break;
  }
  return {};
}

int connectSocketPath(int sock, const std::string& path,
                      std::optional<Clock::time_point> deadline) {
  if (deadline) {
    // A Unix socket's connect waits for room in the accept queue for as long
    // as the socket's send time-out allows.
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(*deadline - Clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    timeval tv{static_cast<time_t>(left.count() / 1'000'000),
               static_cast<suseconds_t>(left.count() % 1'000'000)};
    if (::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return errno;
  }
  if (path.size() < sizeof(sockaddr_un::sun_path)) return connectToName(sock, path, deadline);

  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const int dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return errno;
  const int err = connectToName(sock, fmt::format("/proc/self/fd/{}/{}", dirFd, base), deadline);
  ::close(dirFd);
  return err;
}

SocketProbe probeDaemonSocket(const std::string& path) {
  using Finding = SocketProbe::Finding;
  SocketProbe p;
  const SocketPathState state = examineSocketPath(path);
  p.kind = state.kind;
  if (state.lookupError != 0) {
    p.finding = state.kind == SocketPathKind::Missing ? Finding::Missing : Finding::Unexaminable;
    p.error = errnoText(state.lookupError);
    return p;
  }
  if (state.kind != SocketPathKind::Socket) {
    p.finding = Finding::NotSocket;
    return p;
  }
  if (state.groupMayConnect) p.group = groupName(state.groupId);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int err = sock < 0 ? errno : connectSocketPath(sock, path);
  if (sock >= 0) ::close(sock);
  p.error = err == 0 ? "" : errnoText(err);
  switch (err) {
    case 0:
      p.finding = Finding::Accepting;
      break;
    case ECONNREFUSED:
      p.finding = Finding::Refused;
      break;
    case EACCES:
    case EPERM:
      p.finding = Finding::NotPermitted;
      break;
    case ETIMEDOUT:
      p.finding = Finding::Busy;
      break;
    default:
      p.finding = Finding::OtherError;
      break;
  }
  return p;
}

Status checkDaemonSocket(const std::string& socketPath) {
  const SocketPathState state = examineSocketPath(socketPath);
  if (state.kind == SocketPathKind::Missing) {
    return failf("daemon socket {} not found \u2014 is orvd running?", socketPath);
  }
  if (state.kind != SocketPathKind::Unexaminable) return {};
  // Any other failure to look the path up (a directory on the way that the
  // user may not search, among others) may be a matter of rights.
  return fail(Error(socketFailure(
      "stat", socketPath, pathError("stat", socketPath, state.lookupError).message(), true)));
}

Error socketConnectError(const std::string& path, int err) {
  std::string why;
  if (err == ENAMETOOLONG) {
    why = "the file name is too long for a Unix socket address";
  } else if (auto kind = nonSocketKindText(examineSocketPath(path).kind); !kind.empty()) {
    // Connecting to a file that is no socket is "refused": say what it is.
    why = fmt::format("it is {}, not a socket", kind);
  } else {
    why = errnoText(err);
  }
  return statusError(
      {kUnavailable, socketFailure("connect to", path, why, err == EACCES || err == EPERM)});
}

}  // namespace orv::rpc
