// The daemon's socket path: what is there, and how every failure to use it
// reads ("<action> daemon socket <path>: <why>", with the advice to try sudo
// where the user's rights may be the cause).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
};

// Looks at the path once (stat, and for a socket the user's write access).
SocketPathState examineSocketPath(const std::string& path);

// "a directory", "a regular file", ... for a kind that is a file but no
// socket; empty for the others.
std::string_view nonSocketKindText(SocketPathKind kind);

// Checks that something exists at socketPath, of whatever kind: "daemon
// socket ... not found — is orvd running?", or the failed lookup with the
// advice to run with sudo.
Status checkDaemonSocket(const std::string& socketPath);

// A failed connect(2) to the socket at path, as the Unavailable status error
// of the call that needed the connection. A path that is no socket says
// what it is instead of the system's word ("connection refused").
Error socketConnectError(const std::string& path, int err);

}  // namespace orv::rpc
