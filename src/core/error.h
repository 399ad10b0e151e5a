// Errors as values: a message, optionally the error it wraps, and a kind so a
// caller can still ask "was this a deadline?" or "which RPC code?" after
// wrapping.
#pragma once

#include <fmt/core.h>

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace orv {

enum class ErrorKind {
  Generic,
  DeadlineExceeded,  // a context's time limit passed
  Canceled,          // a context was cancelled
  EndOfStream,       // a stream the peer ended normally ("EOF")
  Rpc,               // an RPC status error; see rpcCode()
  Silent,            // already explained to the user; the shell prints nothing
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Generic, int rpcCode = -1)
      : message_(std::move(message)), kind_(kind), rpcCode_(rpcCode) {}

  // "context: cause", keeping the cause attached.
  static Error wrap(std::string_view context, Error cause) {
    Error e(fmt::format("{}: {}", context, cause.message()));
    e.cause_ = std::make_shared<Error>(std::move(cause));
    return e;
  }

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  int rpcCode() const { return rpcCode_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps has the given kind.
  bool is(ErrorKind kind) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->kind_ == kind) return true;
    }
    return false;
  }
  // The outermost RPC code in the chain (the first met from this error
  // inwards), or -1.
  int findRpcCode() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->kind_ == ErrorKind::Rpc) return e->rpcCode_;
    }
    return -1;
  }

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::Generic;
  int rpcCode_ = -1;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(f, std::forward<Args>(args)...)));
}

// Wraps the error of a failed result: "context: cause".
inline std::unexpected<Error> wrapErr(std::string_view context, Error cause) {
  return std::unexpected<Error>(Error::wrap(context, std::move(cause)));
}

}  // namespace orv
