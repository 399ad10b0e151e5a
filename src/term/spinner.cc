#include "term/spinner.h"

#include <fmt/core.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/text.h"
#include "term/output.h"

namespace orv::term {
namespace {

constexpr std::string_view kFrames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr auto kFramePeriod = std::chrono::milliseconds(100);
constexpr std::string_view kWipe = "\r\033[K";

// Writes all of `data` to standard output; errors are ignored, as the
// indicator has no way to report them and nothing depends on it.
void writeStdout(std::string_view data) { (void)orv::term::writeAll(STDOUT_FILENO, data); }

// A cut message shorter than this says nothing: below it the plain line is
// shown instead of the animation.
constexpr size_t kMinMessageColumns = 10;

// The width of the terminal on standard output, or nullopt when it reports
// none (not a terminal, or a terminal without a size, such as /dev/null).
std::optional<size_t> terminalColumns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

// The columns a frame may fill: all but the last, so that the cursor never
// reaches the right margin, where a terminal may wrap to a new line and each
// redraw would then add one.
std::optional<size_t> frameRoom() {
  auto columns = terminalColumns();
  if (!columns) return std::nullopt;
  return *columns - 1;
}

// A terminal that cannot move the cursor back or erase the line.
bool isDumbTerminal() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::string_view(term) == "dumb";
}

// The figure and the message, the message cut to the terminal's width with
// an ellipsis at the end. Measured anew for every frame, so that the frame
// follows a resized terminal.
std::string frameText(std::string_view figure, std::string_view message) {
  std::string frame = fmt::format("{} {}", figure, message);
  auto room = frameRoom();
  if (!room || orv::displayWidth(frame) <= *room) return frame;
  if (*room < 3) return std::string(orv::cutToWidth(figure, *room));
  return fmt::format("{} {}\u2026", figure, orv::cutToWidth(message, *room - 3));
}

// Whether the animation can work here at all: on a dumb terminal it would
// print every frame on a line of its own, and on a terminal narrower than
// the figure and a readable start of the message it would show nothing useful.
bool canAnimate(std::string_view message) {
  if (isDumbTerminal()) return false;
  auto room = frameRoom();
  return !room || *room >= 2 + std::min(orv::displayWidth(message), kMinMessageColumns);
}

}  // namespace

bool isStdoutTerminal() {
  struct stat st;
  if (::fstat(STDOUT_FILENO, &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

std::unique_ptr<spinner> startSpinner(const std::string& message) {
  std::unique_ptr<spinner> s(new spinner());
  s->noop_ = !isStdoutTerminal() || !canAnimate(message);
  if (s->noop_) {
    writeStdout(message + "\n");
    s->done_.set_value();
    return s;
  }
  s->thread_ = std::thread([self = s.get(), message] { self->run(message); });
  return s;
}

void spinner::run(std::string message) {
  auto next = std::chrono::steady_clock::now() + kFramePeriod;
  size_t counter = 0;
  while (stopSignal_.wait_until(next) == std::future_status::timeout) {
    std::string line = "\r";
    line += frameText(kFrames[counter % std::size(kFrames)], message);
    writeStdout(line);
    ++counter;
    next += kFramePeriod;
    // After a stall (a suspended process), resume from now instead of
    // drawing the missed frames in a burst.
    auto now = std::chrono::steady_clock::now();
    if (next < now) next = now + kFramePeriod;
  }
  writeStdout(kWipe);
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
