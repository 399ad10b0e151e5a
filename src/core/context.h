// A cancellation token with an optional deadline. A child made with
// withTimeout ends at the earlier of its own limit and its parent's end;
// destroying (releasing) a context cancels it.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "core/error.h"

namespace orv {

using Clock = std::chrono::steady_clock;

class Context {
 public:
  // The empty background context: no deadline, never cancelled.
  Context();
  ~Context();
  Context(Context&&) noexcept;
  Context& operator=(Context&&) noexcept;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // A child context that ends after `limit` or when this one ends.
  Context withTimeout(Clock::duration limit) const;

  // The earliest deadline along the chain, if any.
  std::optional<Clock::time_point> deadline() const;
  // Time left until the deadline (never negative); nullopt without deadline.
  std::optional<Clock::duration> remaining() const;

  void cancel();
  bool done() const { return err().has_value(); }
  // "context deadline exceeded" or "context canceled" once ended.
  std::optional<Error> err() const;

  // Sleeps until `t` or until the context ends, whichever comes first.
  // Returns false when the context ended first.
  bool sleepUntil(Clock::time_point t) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

Error deadlineExceededError();
Error canceledError();

}  // namespace orv
