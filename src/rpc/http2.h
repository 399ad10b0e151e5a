// The gRPC protocol over one HTTP/2 connection, single-threaded: the
// descriptor is non-blocking and every wait is a poll bounded by the call's
// deadline. libnghttp2 does the framing, header compression, flow control
// and the connection's control frames; this layer adds what gRPC puts on top
// (request headers, length-prefixed messages, trailers and their status).
//
// One call at a time. A stream's flow-control window follows what the reader
// takes: bytes that arrive after the message being read stay unconsumed
// until the next read, so a daemon cannot send further ahead than the window.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct nghttp2_session;

namespace orv::rpc {

// gRPC status codes.
enum Code : int {
  kOk = 0,
  kCanceled = 1,
  kUnknown = 2,
  kInvalidArgument = 3,
  kDeadlineExceeded = 4,
  kNotFound = 5,
  kAlreadyExists = 6,
  kPermissionDenied = 7,
  kResourceExhausted = 8,
  kFailedPrecondition = 9,
  kAborted = 10,
  kOutOfRange = 11,
  kUnimplemented = 12,
  kInternal = 13,
  kUnavailable = 14,
  kDataLoss = 15,
  kUnauthenticated = 16,
};

// The outcome of a call: a status code and its description.
struct CallStatus {
  int code = kOk;
  std::string message;
  bool ok() const { return code == kOk; }
};

// The status of a call whose deadline passed.
CallStatus deadlineStatus();

// The largest message taken from the daemon. The daemon is local and
// trusted, but a bound keeps memory bounded: 64 MiB holds the status of a
// network of some 400,000 peers.
inline constexpr uint32_t kMaxReceiveBytes = 64u << 20;

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

class Http2Connection {
 public:
  // Takes a connected stream socket (made non-blocking here) and sends the
  // connection preface.
  explicit Http2Connection(int fd);
  ~Http2Connection();
  Http2Connection(const Http2Connection&) = delete;
  Http2Connection& operator=(const Http2Connection&) = delete;

  // Whether a new call may start here: the daemon has neither closed the
  // connection (GOAWAY, end of file) nor broken it. Reads what has already
  // arrived, without waiting, to learn of a close between two calls.
  bool usable();

  // Starts a call of the method at `path` with one request message.
  CallStatus start(std::string_view path, std::string_view request, Deadline deadline);

  // Reads the next message of the call into `message`. True with a message;
  // false when the call ended, its status then in status().
  bool read(std::string* message, Deadline deadline);

  // The call's final status (after read returned false).
  const CallStatus& status() const { return final_; }

  // Abandons the call: the daemon is told (RST_STREAM, CANCEL) and whatever
  // it still sends for it is dropped.
  void cancel();

 private:
  friend struct Http2Callbacks;

  // The state of the call in flight.
  struct Stream {
    int32_t id = -1;
    std::string inbox;  // received, not yet consumed
    size_t inboxPos = 0;
    std::string message;     // the message being assembled
    uint32_t need = 0;       // its declared length
    bool inMessage = false;  // its prefix read, its bytes not all in
    bool ready = false;      // complete, not yet handed out
    bool closed = false;     // no more frames for it
    uint32_t resetCode = 0;
    bool reset = false;
    int httpStatus = 0;
    std::string contentType;
    std::optional<int> grpcStatus;
    std::string grpcMessage;
    bool ended = false;  // final status decided

    // Adds to the message, at most up to its declared length.
    void appendToMessage(const char* p, size_t n);
  };

  // Moves bytes from the inbox into the message; true when one is complete.
  // A bad prefix ends the call with its status.
  bool assemble();
  void endCall(CallStatus st);
  CallStatus finalStatusFromStream() const;
  // Sends what is queued and reads what arrives until `done` holds, the
  // deadline passes (false) or the connection fails (broken_ set).
  template <class Done>
  bool pump(Done done, Deadline deadline);
  void fail(CallStatus st);
  bool flush();
  void readAvailable();
  void releaseInbox();

  int fd_;
  nghttp2_session* session_ = nullptr;
  const char* request_ = nullptr;  // the request body being sent
  size_t requestLeft_ = 0;
  std::string requestBuf_;
  Stream stream_;
  CallStatus final_;
  std::optional<CallStatus> broken_;  // the connection failed
  std::string lastError_;             // the library's last word on a protocol error
  bool goaway_ = false;
  bool eof_ = false;
};

}  // namespace orv::rpc
