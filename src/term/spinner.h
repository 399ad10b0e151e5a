// The waiting indicator of login: a turning figure and a message, redrawn in
// place on a terminal once a frame period (100 ms) and wiped when the wait is
// over; one plain line when the output is not a terminal, on a terminal of
// type "dumb", and on one too narrow for the figure and the start of the
// message. On a narrow terminal the message is cut to the width, so that the
// frame never wraps to a new line.
//
// The spinner writes to the run's output stream and flushes it after each
// frame. The caller flushes that stream before startSpinner and writes to it
// again only after Stop returns, so the two never use it at the same time.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace orv::term {

// What the spinner knows of the place it draws on.
struct Terminal {
  // A character device: a terminal, or a device that takes no line at all
  // such as /dev/null. Anything else gets the plain line.
  bool characterDevice = false;
  // TERM is "dumb": the cursor cannot move back or erase the line.
  bool dumb = false;
  // The width in columns now, or nullopt when none is reported. Asked for
  // every frame, so that the frames follow a resized terminal.
  std::function<std::optional<size_t>()> columns = [] { return std::nullopt; };
  // The time between two frames; the first frame comes one period after the
  // start.
  std::chrono::milliseconds framePeriod{100};
};

// The terminal on descriptor `fd` (its kind and width read from fd) with the
// given TERM value (nullptr when unset).
Terminal terminalOn(int fd, const char* termType);
// Standard output as the process finds it: descriptor 1 and TERM.
Terminal standardOutput();

// True when `fd` is a character device (any, /dev/null too).
bool isCharacterDevice(int fd);

class spinner final {
 public:
  ~spinner();  // stops the animation if Stop was never called
  spinner(const spinner&) = delete;
  spinner& operator=(const spinner&) = delete;

  // Ends the animation and wipes the line; returns once the animation
  // thread has written its last byte. Later calls do nothing.
  void Stop();

 private:
  friend std::unique_ptr<spinner> startSpinner(std::ostream& out, const Terminal& terminal,
                                               const std::string& message);
  spinner(std::ostream& out, Terminal terminal) : out_(&out), terminal_(std::move(terminal)) {}
  void run(const std::string& message);
  void write(std::string_view data);

  std::ostream* out_;
  Terminal terminal_;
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

// Starts the indicator for `message` on `out`: an animation thread on a
// terminal, otherwise the message as one line, written and flushed before
// this returns.
std::unique_ptr<spinner> startSpinner(std::ostream& out, const Terminal& terminal,
                                      const std::string& message);

}  // namespace orv::term
