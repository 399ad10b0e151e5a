#include "term/spinner.h"

#include <fmt/core.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string_view>

#include "core/text.h"

namespace orv::term {
namespace {

constexpr std::string_view kFrames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr std::string_view kWipe = "\r\033[K";

// A cut message shorter than this says nothing: below it the plain line is
// shown instead of the animation.
constexpr size_t kMinMessageColumns = 10;

// The columns a frame may fill: all but the last, so that the cursor never
// reaches the right margin, where a terminal may wrap to a new line and each
// redraw would then add one.
std::optional<size_t> frameRoom(const Terminal& terminal) {
  auto columns = terminal.columns();
  if (!columns || *columns == 0) return std::nullopt;
  return *columns - 1;
}

// The figure and the message, the message cut to the terminal's width with
// an ellipsis at the end. Measured anew for every frame, so that the frame
// follows a resized terminal.
std::string frameText(const Terminal& terminal, std::string_view figure, std::string_view message) {
  std::string frame = fmt::format("{} {}", figure, message);
  auto room = frameRoom(terminal);
  if (!room || orv::displayWidth(frame) <= *room) return frame;
  if (*room < 3) return std::string(orv::cutToWidth(figure, *room));
  return fmt::format("{} {}\u2026", figure, orv::cutToWidth(message, *room - 3));
}

// Whether the animation can work here at all: on a dumb terminal it would
// print every frame on a line of its own, and on a terminal narrower than
// the figure and a readable start of the message it would show nothing useful.
bool canAnimate(const Terminal& terminal, std::string_view message) {
  if (!terminal.characterDevice || terminal.dumb) return false;
  auto room = frameRoom(terminal);
  return !room || *room >= 2 + std::min(orv::displayWidth(message), kMinMessageColumns);
}

}  // namespace

bool isCharacterDevice(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

Terminal terminalOn(int fd, const char* termType) {
  Terminal t;
  t.characterDevice = isCharacterDevice(fd);
  t.dumb = termType != nullptr && std::string_view(termType) == "dumb";
  // A terminal without a size (such as /dev/null) reports none.
  t.columns = [fd]() -> std::optional<size_t> {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
    return size.ws_col;
  };
  return t;
}

Terminal standardOutput() { return terminalOn(STDOUT_FILENO, std::getenv("TERM")); }

std::unique_ptr<spinner> startSpinner(std::ostream& out, const Terminal& terminal,
                                      const std::string& message) {
  std::unique_ptr<spinner> s(new spinner(out, terminal));
  s->noop_ = !canAnimate(terminal, message);
  if (s->noop_) {
    s->write(message + "\n");
    s->done_.set_value();
    return s;
  }
  s->thread_ = std::thread([self = s.get(), message] { self->run(message); });
  return s;
}

// Errors are ignored: the indicator has no way to report them, and nothing
// depends on it.
void spinner::write(std::string_view data) {
  *out_ << data;
  out_->flush();
}

void spinner::run(const std::string& message) {
  const auto period = terminal_.framePeriod;
  auto next = std::chrono::steady_clock::now() + period;
  size_t counter = 0;
  while (stopSignal_.wait_until(next) == std::future_status::timeout) {
    std::string frame = "\r";
    frame += frameText(terminal_, kFrames[counter % std::size(kFrames)], message);
    write(frame);
    ++counter;
    next += period;
    // After a stall (a suspended process), resume from now instead of
    // drawing the missed frames in a burst.
    auto now = std::chrono::steady_clock::now();
    if (next < now) next = now + period;
  }
  write(kWipe);
  done_.set_value();
}

void spinner::Stop() {
  if (noop_ || stopped_) return;
  stopped_ = true;
  stop_.set_value();
  doneSignal_.wait();
  if (thread_.joinable()) thread_.join();
}

spinner::~spinner() { Stop(); }

}  // namespace orv::term
