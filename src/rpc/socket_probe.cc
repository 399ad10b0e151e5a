/*
 * Classifies what sits at a path in two stages, a stat and then a real connect, and turns the
 * errno of the stage that failed into a finding and its text. The stat alone settles absent paths
 * and files that are not sockets. A socket goes on to connectOnce, whose errno, 0 for success,
 * picks the finding.
 */
#include "rpc/socket_probe.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/syserr.h"

namespace orv::rpc {

namespace {

// The name of group `gid`, or its number when it has none.
std::string groupName(gid_t gid) {
  std::vector<char> buf(4096);
  group gr{};
  group* found = nullptr;
  // ERANGE means the entry did not fit, so the buffer doubles (4096, 8192, ...). Any other failure
  // leaves `found` null and yields the number.
  while (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == ERANGE) {
    buf.resize(buf.size() * 2);
  }
  return found != nullptr ? std::string(found->gr_name) : std::to_string(gid);
}

// Connects without waiting; 0 or the errno. A path longer than a socket
// address holds is reached through a descriptor of its directory.
int connectOnce(const std::string& path) {
  int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (sock < 0) return errno;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string name = path;
  int dirFd = -1;
  // Equality counts as too long because the terminating null needs a byte: with Linux's 108-byte
  // sun_path, 107 characters fit.
  if (name.size() >= sizeof(addr.sun_path)) {
    auto slash = path.rfind('/');
    // "/s" keeps "/" as its directory, "a/s" gives "a".
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
      int err = errno;
      ::close(sock);
      return err;
    }
    name = "/proc/self/fd/" + std::to_string(dirFd) + "/" +
           (slash == std::string::npos ? path : path.substr(slash + 1));
  }
  // Stands when even the name through the descriptor does not fit.
  int err = ENAMETOOLONG;
  if (name.size() < sizeof(addr.sun_path)) {
    std::memcpy(addr.sun_path, name.data(), name.size());
    auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
    do {
      err = ::connect(sock, reinterpret_cast<const sockaddr*>(&addr), len) == 0 ? 0 : errno;
    } while (err == EINTR);
  }
  // Closed only after connecting, since the /proc name resolves through this descriptor.
  if (dirFd >= 0) ::close(dirFd);
  ::close(sock);
  return err;
}

}  // namespace

std::string fileKindText(unsigned mode) {
  // The mask drops the permission bits: 0140755 becomes 0140000, a socket.
  switch (mode & S_IFMT) {
    case S_IFSOCK:
      return "a socket";
    case S_IFDIR:
      return "a directory";
    case S_IFREG:
      return "a regular file";
    case S_IFIFO:
      return "a named pipe";
    case S_IFCHR:
      return "a character device";
    case S_IFBLK:
      return "a block device";
    default:
      return "a file of unknown kind";
  }
}

SocketProbe probeDaemonSocket(const std::string& path) {
  SocketProbe p;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    p.finding = err == ENOENT ? SocketProbe::Finding::Missing : SocketProbe::Finding::Unsearchable;
    p.error = errnoText(err);
    return p;
  }
  p.kind = fileKindText(st.st_mode);
  if (!S_ISSOCK(st.st_mode)) {
    p.finding = SocketProbe::Finding::NotSocket;
    return p;
  }
  // On Linux, connecting to a Unix socket needs write permission on it.
  if ((st.st_mode & S_IWGRP) != 0) p.group = groupName(st.st_gid);
  const int err = connectOnce(path);
  p.error = err == 0 ? "" : errnoText(err);
  switch (err) {
    case 0:
      p.finding = SocketProbe::Finding::Accepting;
      break;
    case ECONNREFUSED:
      p.finding = SocketProbe::Finding::Refused;
      break;
    case EACCES:
    case EPERM:
      p.finding = SocketProbe::Finding::NotPermitted;
      break;
    // A non-blocking Unix connect reports a full queue this way, not as EINPROGRESS.
    case EAGAIN:
      p.finding = SocketProbe::Finding::Busy;
      break;
    default:
      p.finding = SocketProbe::Finding::OtherError;
      break;
  }
  return p;
}

}  // namespace orv::rpc
