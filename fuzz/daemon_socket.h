// The transport targets' daemon: a socket pair whose second end holds the
// input's bytes, as many as its buffer takes, for the client on the first.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fuzz_transport {

struct DaemonSocket {
  int client;
  int daemon;
  size_t sent;  // the bytes of the input that are waiting: the rest is cut
};

inline DaemonSocket socketHolding(const uint8_t* data, size_t size) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
  const int big = 4 << 20;
  ::setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  ::setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  ::fcntl(sv[1], F_SETFL, O_NONBLOCK);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::send(sv[1], data + done, size - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return {sv[0], sv[1], done};
}

}  // namespace fuzz_transport
