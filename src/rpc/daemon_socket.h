// The daemon's socket path: what is there, connecting to exactly that file,
// a look for a report of what is wrong, and how every failure to use the
// path reads ("<action> daemon socket <path>: <why>", with the advice to try
// sudo where the user's rights may be the cause).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace orv::rpc {

// What the file system shows this user at a socket path, symbolic links
// followed.
enum class SocketPathKind : uint8_t {
  Missing,       // nothing there (a dangling link included)
  Unexaminable,  // the lookup failed otherwise: a directory on the way that
                 // may not be searched, a loop of links, ...
  Socket,
  Directory,
  RegularFile,
  Fifo,
  CharacterDevice,
  BlockDevice,
};

struct SocketPathState {
  SocketPathKind kind = SocketPathKind::Missing;
  // The failed lookup's errno (Missing, Unexaminable).
  int lookupError = 0;
  // A socket this user may connect to: connecting needs write permission on
  // it. Whether a daemon accepts there only connecting tells.
  bool mayConnect = false;
  // A socket that the members of its group may connect to, and that group.
  bool groupMayConnect = false;
  uint32_t groupId = 0;
};

// Looks at the path once (stat, and for a socket the user's write access).
SocketPathState examineSocketPath(const std::string& path);

// "a directory", "a regular file", ... for a kind that is a file but no
// socket; empty for the others.
std::string_view nonSocketKindText(SocketPathKind kind);

// Connects `sock` to exactly the file named by `path` (any bytes; relative
// to the working directory when relative; through a descriptor of its
// directory, named in /proc, when the path is longer than a socket address
// holds): 0 or the errno. A daemon whose accept queue is full lets a
// blocking socket wait until `deadline`, without one for as long as it
// takes, and a non-blocking socket not at all; ETIMEDOUT when the wait
// ends, or when the deadline has passed before connecting.
int connectSocketPath(int sock, const std::string& path,
                      std::optional<Clock::time_point> deadline = std::nullopt);

// What is at the daemon's socket path and whether this user can connect to
// it, without speaking to whatever answers: for a report of what is wrong,
// where the connection of a command only needs to know whether it may go
// on.
struct SocketProbe {
  enum class Finding : uint8_t {
    Accepting,     // a socket that took a connection from this user
    Missing,       // nothing at the path
    Unexaminable,  // the path cannot be looked up (a directory on the way)
    NotSocket,     // something else is there: `kind` says what
    Refused,       // a socket nobody accepts on: its daemon is gone
    NotPermitted,  // a socket this user may not connect to
    Busy,          // a socket whose accept queue is full
    OtherError,    // connecting failed otherwise: `error` says why
  };
  Finding finding = Finding::Missing;
  SocketPathKind kind = SocketPathKind::Missing;
  // The system's words for a failed lookup or connection, in lower case.
  std::string error;
  // The socket's group, when members of it may connect (empty otherwise).
  std::string group;
};

// Examines the path and, for a socket, connects to it and closes the
// connection at once, sending nothing. The connection never waits: a daemon
// that does not accept leaves it queued or refused.
SocketProbe probeDaemonSocket(const std::string& path);

// Checks that something exists at socketPath, of whatever kind: "daemon
// socket ... not found — is orvd running?", or the failed lookup with the
// advice to run with sudo.
Status checkDaemonSocket(const std::string& socketPath);

// A failed connect(2) to the socket at path, as the Unavailable status error
// of the call that needed the connection. A path that is no socket says
// what it is instead of the system's word ("connection refused").
Error socketConnectError(const std::string& path, int err);

}  // namespace orv::rpc
