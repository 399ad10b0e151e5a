// The waiting indicator of login: a turning figure and a message, redrawn in
// place on a terminal every 100 ms and wiped when the wait is over; one plain
// line when standard output is not a terminal, on a terminal of type "dumb",
// and on one too narrow for the figure and the start of the message. On a
// narrow terminal the message is cut to the width, so that the frame never
// wraps to a new line.
//
// Output goes straight to file descriptor 1. The caller flushes its output
// stream before startSpinner and writes to it again only after Stop returns,
// so the two never interleave.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <thread>

namespace orv::term {

class spinner final {
 public:
  ~spinner();  // stops the animation if Stop was never called
  spinner(const spinner&) = delete;
  spinner& operator=(const spinner&) = delete;

  // Ends the animation and wipes the line; returns once the animation
  // thread has written its last byte. Later calls do nothing.
  void Stop();

 private:
  friend std::unique_ptr<spinner> startSpinner(const std::string& message);
  spinner() = default;
  void run(std::string message);

  // Two one-shot signals: stop (caller → animation) and done (animation →
  // caller). Raised once, never reset.
  std::promise<void> stop_;
  std::promise<void> done_;
  std::shared_future<void> stopSignal_ = stop_.get_future().share();
  std::shared_future<void> doneSignal_ = done_.get_future().share();
  bool noop_ = true;      // not a terminal: no thread, nothing to stop
  bool stopped_ = false;  // touched by the owning thread only
  std::thread thread_;
};

// Starts the indicator for `message`: an animation thread on a terminal,
// otherwise the message as one line, printed before this returns.
std::unique_ptr<spinner> startSpinner(const std::string& message);

// True when standard output is a character device (any, /dev/null too).
bool isStdoutTerminal();

}  // namespace orv::term
