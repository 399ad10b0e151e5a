// The daemon client fed arbitrary server bytes over a socket whose far end
// stays open, as a live daemon's does: only what the bytes say can end the
// call. When they hold a complete answer for the call's stream (a header
// block or DATA frame ending it, a RST_STREAM for it, or a GOAWAY that
// refuses it) the call must end without waiting for its limit; every other
// input gets the far end closed after it, so that each run is quick.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "daemon_socket.h"
#include "rpc/http2.h"

namespace {

// Whether the frames in `in`, read as the daemon's side of a connection,
// end stream 1 (the call's), by the frame layout alone: a well-formed
// answer or not, the client must act on it.
bool endsTheCall(std::string_view in) {
  constexpr uint8_t kData = 0, kHeaders = 1, kRst = 3, kGoaway = 7, kContinuation = 9;
  constexpr uint8_t kEndStream = 1, kEndHeaders = 4;
  bool blockEnds = false;  // the open header block of stream 1 ends the stream
  size_t at = 0;
  while (in.size() - at >= 9) {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data() + at);
    const size_t len = (size_t{p[0]} << 16) | (size_t{p[1]} << 8) | p[2];
    const uint8_t type = p[3], flags = p[4];
    const uint32_t stream =
        ((uint32_t{p[5]} << 24) | (uint32_t{p[6]} << 16) | (uint32_t{p[7]} << 8) | p[8]) &
        0x7FFFFFFF;
    if (in.size() - at - 9 < len) break;  // a frame cut short ends nothing
    const auto* payload = p + 9;
    at += 9 + len;
    if (stream == 1 && type == kData && (flags & kEndStream)) return true;
    if (stream == 1 && type == kRst) return true;
    if (stream == 0 && type == kGoaway && len >= 8 &&
        (((uint32_t{payload[0]} << 24) | (uint32_t{payload[1]} << 16) |
          (uint32_t{payload[2]} << 8) | payload[3]) &
         0x7FFFFFFF) == 0) {
      return true;
    }
    if (stream == 1 && type == kHeaders) blockEnds = flags & kEndStream;
    if (stream == 1 && (type == kHeaders || type == kContinuation) && (flags & kEndHeaders) &&
        blockEnds) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the call: a unary one, or a stream read on.
  const bool stream = data[0] & 1;
  ++data;
  --size;

  const auto sock = fuzz_transport::socketHolding(data, size);
  const int sv[2] = {sock.client, sock.daemon};
  const bool complete = endsTheCall({reinterpret_cast<const char*>(data), sock.sent});
  if (!complete) ::shutdown(sv[1], SHUT_WR);

  const auto start = std::chrono::steady_clock::now();
  {
    orv::rpc::Http2Connection conn(sv[0]);
    const orv::rpc::Deadline deadline = start + std::chrono::seconds(5);
    auto st = conn.start(stream ? "/orv.daemon.v1.DaemonService/WatchEvents"
                                : "/orv.daemon.v1.DaemonService/GetStatus",
                         "", deadline);
    if (st.ok()) {
      std::string message;
      while (conn.read(&message, deadline)) {
        if (message.size() > orv::rpc::kMaxReceiveBytes) abort();
      }
      // An answer that was all there never waits for the limit (the
      // daemon's own status may be DeadlineExceeded: the time tells).
      if (complete && std::chrono::steady_clock::now() - start > std::chrono::seconds(2)) abort();
      if (conn.read(&message, deadline)) abort();
    }
  }
  ::close(sv[1]);
  if (std::chrono::steady_clock::now() - start > std::chrono::seconds(4)) abort();
  return 0;
}
