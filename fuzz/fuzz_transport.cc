// The daemon client fed arbitrary server bytes (frames, headers, trailers,
// messages): the bytes wait in a socket whose far end then closes, the
// client makes a call and reads to the end. Every outcome must be a status,
// reached without a crash and well before the call's limit.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rpc/http2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the call: a unary one, or a stream read on.
  const bool stream = data[0] & 1;
  ++data;
  --size;

  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
  const int big = 4 << 20;
  ::setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  ::setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  ::fcntl(sv[1], F_SETFL, O_NONBLOCK);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::send(sv[1], data + done, size - done, MSG_NOSIGNAL);
    if (n <= 0) break;  // more than the socket holds: the rest is cut
    done += static_cast<size_t>(n);
  }
  ::shutdown(sv[1], SHUT_WR);

  const auto start = std::chrono::steady_clock::now();
  {
    orv::rpc::Http2Connection conn(sv[0]);
    const orv::rpc::Deadline deadline = start + std::chrono::seconds(5);
    auto st = conn.start(stream ? "/orv.daemon.v1.DaemonService/WatchEvents"
                                : "/orv.daemon.v1.DaemonService/GetStatus",
                         "", deadline);
    if (st.ok()) {
      std::string message;
      int messages = 0;
      while (conn.read(&message, deadline)) {
        if (message.size() > orv::rpc::kMaxReceiveBytes) abort();
        ++messages;
      }
      // A call that ended has a status; a read after the end reads nothing.
      if (conn.read(&message, deadline)) abort();
      (void)messages;
    }
    (void)conn.usable(deadline);
  }
  ::close(sv[1]);
  // A closed far end is seen at once: the call never waits for its limit.
  if (std::chrono::steady_clock::now() - start > std::chrono::seconds(4)) abort();
  return 0;
}
