// A look at what is at the daemon's socket path, and whether this user can
// connect to it, without speaking to whatever answers: for a report of what
// is wrong, where the connection of a command only needs to know whether it
// may go on.
#pragma once

#include <string>

namespace orv::rpc {

struct SocketProbe {
  enum class Finding {
    Accepting,     // a socket that took a connection from this user
    Missing,       // nothing at the path
    Unsearchable,  // the path cannot be looked up (a directory on the way)
    NotSocket,     // something else is there: `kind` says what
    Refused,       // a socket nobody accepts on: its daemon is gone
    NotPermitted,  // a socket this user may not connect to
    Busy,          // a socket whose accept queue is full
    OtherError,    // connecting failed otherwise: `error` says why
  };
  Finding finding = Finding::Missing;
  // What the file is, in words ("a directory", "a regular file"); set for
  // every finding but Missing and Unsearchable.
  std::string kind;
  // The system's words for a failed lookup or connection, in lower case.
  std::string error;
  // The socket's group, when members of it may connect (empty otherwise).
  std::string group;
};

// Looks the path up (following symbolic links) and, for a socket, connects
// to it and closes the connection at once, sending nothing. The connection
// never waits: a daemon that does not accept leaves it queued or refused.
SocketProbe probeDaemonSocket(const std::string& path);

// A file's kind in words, from its st_mode: "a directory", "a socket", ...
std::string fileKindText(unsigned mode);

}  // namespace orv::rpc
