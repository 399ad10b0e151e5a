// The daemon client fed arbitrary server bytes (frames, headers, trailers,
// messages): the bytes wait in a socket whose far end then closes, the
// client makes a call and reads to the end. Every outcome must be a status,
// reached without a crash and well before the call's limit.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "daemon_socket.h"
#include "rpc/http2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the call: a unary one, or a stream read on.
  const bool stream = data[0] & 1;
  ++data;
  --size;

  const auto sock = fuzz_transport::socketHolding(data, size);
  const int sv[2] = {sock.client, sock.daemon};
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
