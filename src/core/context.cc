/*
 * Contexts share a chain of states in which each child holds its parent's state, so that state
 * outlives the parent object. Nothing is pushed down the chain: err and deadline walk it upwards
 * on each call, so a child notices its parent's cancellation when next asked. A wait already under
 * way isn't interrupted.
 */
#include "core/context.h"

#include <thread>

namespace orv {

struct Context::State {
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;
  std::atomic<bool> canceled{false};
};

Error deadlineExceededError() {
  return Error("context deadline exceeded", ErrorKind::DeadlineExceeded);
}
Error canceledError() { return Error("context canceled", ErrorKind::Canceled); }

Context::Context() : state_(std::make_shared<State>()) {}
Context::~Context() {
  // A moved-from context has no state and cancels nothing.
  if (state_) state_->canceled = true;
}
Context::Context(Context&&) noexcept = default;
Context& Context::operator=(Context&& other) noexcept {
  if (this != &other) {
    // Replacing a context ends the old one, and with it its children.
    if (state_) state_->canceled = true;
    state_ = std::move(other.state_);
  }
  return *this;
}

Context Context::withTimeout(Clock::duration limit) const {
  Context child;
  child.state_->parent = state_;
  child.state_->deadline = Clock::now() + limit;
  return child;
}

std::optional<Clock::time_point> Context::deadline() const {
  std::optional<Clock::time_point> best;
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->deadline && (!best || *s->deadline < *best)) best = s->deadline;
  }
  return best;
}

std::optional<Clock::duration> Context::remaining() const {
  auto d = deadline();
  if (!d) return std::nullopt;
  auto left = *d - Clock::now();
  return left < Clock::duration::zero() ? Clock::duration::zero() : left;
}

void Context::cancel() { state_->canceled = true; }

std::optional<Error> Context::err() const {
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    // Cancellation is tested first, so it wins over a deadline that has also passed.
    if (s->canceled) return canceledError();
  }
  auto d = deadline();
  if (d && Clock::now() >= *d) return deadlineExceededError();
  return std::nullopt;
}

bool Context::sleepUntil(Clock::time_point t) const {
  // The program is single-threaded around its waits: nothing cancels a
  // context while its owner sleeps, so the deadline is the only early end.
  if (done()) return false;
  auto d = deadline();
  // A deadline equal to `t` counts as the context ending first.
  if (d && *d <= t) {
    std::this_thread::sleep_until(*d);
    return false;
  }
  std::this_thread::sleep_until(t);
  // The sleep may overrun `t` and pass the deadline.
  return !done();
}

}  // namespace orv
