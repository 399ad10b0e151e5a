// A daemon that writes raw HTTP/2 frames, for the replies no well-behaved
// server sends: header fields with any bytes (written as HPACK literals),
// trailers-only replies, resets with any code, GOAWAY, floods of frames the
// client must ignore, messages cut short, lengths announced and never sent,
// HTTP error pages. It reads the client's frames far enough to see each
// request (its stream and method) and hands it to the script, on the
// daemon's own thread, which writes whatever the case needs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/raw_servers.h"

namespace testing_support {

// Header fields in the order they are sent; names and values any bytes.
using Fields = std::vector<std::pair<std::string, std::string>>;

// Frame types, flags and error codes of HTTP/2, as the scripts write them.
namespace h2 {
enum Type : uint8_t {
  kData = 0,
  kHeaders = 1,
  kPriority = 2,
  kRstStream = 3,
  kSettings = 4,
  kPing = 6,
  kGoaway = 7,
  kWindowUpdate = 8,
  kContinuation = 9,
};
enum Flag : uint8_t { kEndStream = 1, kAck = 1, kEndHeaders = 4 };
enum Setting : uint16_t { kMaxHeaderListSize = 6 };
enum Error : uint32_t {
  kNoError = 0,
  kProtocolError = 1,
  kInternalError = 2,
  kRefusedStream = 7,
  kCancel = 8,
  kEnhanceYourCalm = 11,
};
}  // namespace h2

// The daemon's end of one connection, as a script writes on it. Writes to a
// client that has gone are dropped.
class FrameWriter {
 public:
  FrameWriter(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

  void raw(std::string_view bytes);
  void frame(uint8_t type, uint8_t flags, int32_t stream, std::string_view payload);
  // A header block of literal fields, split into HEADERS and CONTINUATION
  // frames of at most 16 KiB.
  void headers(int32_t stream, const Fields& fields, bool endStream);
  void data(int32_t stream, std::string_view bytes, bool endStream = false);
  // One gRPC message: the flag byte, the 4-byte length, the bytes.
  void message(int32_t stream, std::string_view bytes);
  void rst(int32_t stream, uint32_t code);
  void goaway(int32_t lastStream, uint32_t code);

  // The usual pieces of a gRPC reply.
  void replyHeaders(int32_t stream);
  void trailers(int32_t stream, const std::string& grpcStatus, const std::string& grpcMessage);
  // Trailers-only: :status 200, the content type, grpc-status and message.
  void trailersOnly(int32_t stream, const std::string& grpcStatus, const std::string& grpcMessage);

  // Writes frames the client must take and ignore (`one` at a time) until
  // `length` has passed, the client has gone or the daemon stops.
  void flood(std::string_view one, std::chrono::milliseconds length);

  // Ends the connection (the client sees the end of the file).
  void close();
  bool gone() const { return gone_; }

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
  bool gone_ = false;
};

class FrameDaemon {
 public:
  // A request as it arrived: its stream, its method's name ("Down"), its
  // place among the calls of the daemon (0 for the first) and the SETTINGS
  // the client sent on its connection (identifier to value).
  struct Call {
    int32_t stream;
    std::string method;
    int index;
    std::map<uint16_t, uint32_t> clientSettings;
  };
  using Script = std::function<void(FrameWriter&, const Call&)>;
  // Called once a connection is accepted, before anything else is written;
  // the default writes the daemon's SETTINGS.
  using Greeting = std::function<void(FrameWriter&)>;

  FrameDaemon(std::string socketPath, Script script, Greeting greeting = {});
  ~FrameDaemon();
  FrameDaemon(const FrameDaemon&) = delete;
  FrameDaemon& operator=(const FrameDaemon&) = delete;

  const std::string& socketPath() const { return path_; }
  std::vector<std::string> methods() const;  // in call order
  // The streams the client reset (RST_STREAM), in order.
  std::vector<int32_t> resets() const;

 private:
  struct Connection;
  void loop();
  void serve(Connection& c);
  std::string path_;
  Script script_;
  Greeting greeting_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::vector<std::string> methods_;
  std::vector<int32_t> resets_;
  ServingThread serving_;
};

// The literal encoding of header fields, without indexing: any bytes.
std::string literalHeaderBlock(const Fields& fields);

}  // namespace testing_support
