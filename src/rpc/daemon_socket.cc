#include "rpc/daemon_socket.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
  state.mayConnect = state.kind == SocketPathKind::Socket &&
                     ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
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
