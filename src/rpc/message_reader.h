// gRPC's framing of messages on a stream: each message is a flag byte (0:
// not compressed), a 4-byte big-endian length and that many bytes. The
// reader takes the stream's bytes in pieces of any size and hands out one
// message at a time; it knows nothing of HTTP/2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rpc/call_status.h"

namespace orv::rpc {

class MessageReader {
 public:
  explicit MessageReader(uint32_t maxMessage) : max_(maxMessage) {}

  // Takes bytes from the front of `in`, up to the end of the next message:
  // what follows a complete message is left for after release(). Returns
  // the count taken; none while a message waits or after a fault.
  size_t take(std::string_view in);

  // A complete message waits to be released.
  bool ready() const { return part_ == Part::Ready; }
  // Hands out the waiting message; the reader goes on with the next one.
  std::string release();

  // Some of a message has been taken, not all of it: a stream that ends
  // here ended inside a message.
  bool midMessage() const { return part_ == Part::Body || (part_ == Part::Prefix && have_ > 0); }

  // Why the stream cannot be read on (a flag we did not ask for, a length
  // over the bound, a message that does not fit in memory), if it cannot.
  const std::optional<CallStatus>& fault() const { return fault_; }

 private:
  // Prefix: reading the 5 bytes before a message (have_ of them so far);
  // Body: reading its need_ bytes into message_; Ready: it is complete;
  // Fault: the stream is unreadable from here on.
  enum class Part : uint8_t { Prefix, Body, Ready, Fault };

  void startBody();
  bool append(std::string_view bytes);

  uint32_t max_;
  Part part_ = Part::Prefix;
  unsigned char prefix_[5] = {};
  size_t have_ = 0;
  uint32_t need_ = 0;
  std::string message_;
  std::optional<CallStatus> fault_;
};

}  // namespace orv::rpc
