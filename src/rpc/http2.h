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
#include <utility>

#include "rpc/call_status.h"
#include "rpc/message_reader.h"

struct nghttp2_session;

namespace orv::rpc {

// The largest message taken from the daemon. The daemon is local and
// trusted, but a bound keeps memory bounded: 64 MiB holds the status of a
// network of some 400,000 peers.
inline constexpr uint32_t kMaxReceiveBytes = 64u << 20;

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The longest text taken from the daemon into a status description (its
// grpc-message, its content type): the default bound of gRPC's metadata. A
// longer one is cut there, and kCutMark says so.
inline constexpr size_t kMaxDaemonText = 8u << 10;
inline constexpr std::string_view kCutMark = " [truncated]";

class Http2Connection {
 public:
  // Takes a connected stream socket (made non-blocking here) and sends the
  // connection preface.
  explicit Http2Connection(int fd);
  ~Http2Connection();
  Http2Connection(const Http2Connection&) = delete;
  Http2Connection& operator=(const Http2Connection&) = delete;

  // Whether a new call may start here: the daemon has neither closed the
  // connection (GOAWAY, end of file) nor broken it. Reads what has arrived
  // since the last call, to learn of a close, but never past the deadline.
  bool usable(Deadline deadline);

  // Whether the daemon has spoken HTTP/2 on this connection (its SETTINGS
  // came): a call started after that reached the daemon.
  bool established() const { return settingsReceived_; }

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

  // The call's stream. Each change of state is made in one place:
  //   Idle   -> Open    start() submitted the request
  //   Open   -> Closed  the library closed the stream (onStreamClose): the
  //                     daemon ended it (END_STREAM, RST_STREAM), a GOAWAY
  //                     refused it, or the library reset it for a fault in
  //                     the reply
  //   Open   -> Ended   endCall(): the call ended on our side while the
  //                     stream was open (cancel, a message that cannot be
  //                     read, a reply that is not gRPC, the deadline, a
  //                     broken connection); the daemon is sent RST_STREAM
  //   Closed -> Ended   read() found no message left and decided the status
  //                     from what arrived
  //   Ended  -> Open    the next start()
  // Only Open takes frames; what comes for any other stream is dropped.
  enum class State : uint8_t { Idle, Open, Closed, Ended };

  struct Stream {
    int32_t id = -1;
    State state = State::Idle;
    std::string inbox;  // DATA received, not yet taken by the reader
    size_t inboxPos = 0;
    MessageReader reader{kMaxReceiveBytes};
    // What the reply said, as it came.
    bool replyHead = false;  // its first header block is complete
    int httpStatus = 0;
    std::string contentType;
    // The call's status: taken from a header block only once the library
    // has accepted the block and it ends the stream. A status in a block
    // that the library refused, or in one that leaves the stream open, is
    // no status of the call.
    std::optional<int> grpcStatus;
    std::string grpcMessage;
    // The status fields of the header block being read.
    std::optional<int> blockGrpcStatus;
    std::string blockGrpcMessage;
    // How it closed: a RST_STREAM from the daemon and its error code; the
    // fault in the reply for which the library reset the stream itself.
    std::optional<uint32_t> daemonReset;
    std::string fault;
  };

  // Hands inbox bytes to the reader; true when a message is complete.
  bool assemble();
  // Ends the call on our side with `st` (Open -> Ended) or, once the
  // stream has closed, with what it received (Closed -> Ended).
  void endCall(CallStatus st);
  CallStatus statusOfClosedStream() const;
  // The status for a reply head that is no gRPC reply, if it is none.
  std::optional<CallStatus> notGrpc() const;
  // Sends what is queued and reads what arrives until `done` holds, the
  // deadline passes (false) or the connection fails (broken_ set).
  template <class Done>
  bool pump(Done done, Deadline deadline);
  void fail(CallStatus st);
  bool flush();
  void readAvailable();
  void releaseInbox();
  // Why the library ended the session, in words that say who broke what.
  std::string sessionEnd() const;

  int fd_;
  nghttp2_session* session_ = nullptr;
  const char* request_ = nullptr;  // the request body being sent
  size_t requestLeft_ = 0;
  std::string requestBuf_;
  Stream stream_;
  CallStatus final_;
  std::optional<CallStatus> broken_;  // the connection failed
  std::string lastError_;             // the library's last word on a protocol error
  std::string firstBytes_;            // the first bytes the daemon sent
  bool settingsReceived_ = false;
  // A GOAWAY: from the daemon (the last stream it takes, its error code);
  // sent by the library, ending the session (its code and reason).
  std::optional<std::pair<int32_t, uint32_t>> daemonGoaway_;
  std::optional<std::pair<uint32_t, std::string>> ourGoaway_;
  bool eof_ = false;
};

}  // namespace orv::rpc
