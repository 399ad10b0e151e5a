#include "orvctl/spinner.h"

#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>

#include "term/output.h"

namespace orvctl {
namespace {

constexpr std::string_view kFrames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr auto kFramePeriod = std::chrono::milliseconds(100);
constexpr std::string_view kWipe = "\r\033[K";

// Writes all of `data` to standard output; errors are ignored, as the
// indicator has no way to report them and nothing depends on it.
void writeStdout(std::string_view data) { (void)orv::term::writeAll(STDOUT_FILENO, data); }

}  // namespace

bool isStdoutTerminal() {
  struct stat st;
  if (::fstat(STDOUT_FILENO, &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

std::unique_ptr<spinner> startSpinner(const std::string& message) {
  std::unique_ptr<spinner> s(new spinner());
  s->noop_ = !isStdoutTerminal();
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
    writeStdout(fmt::format("\r{} {}", kFrames[counter % std::size(kFrames)], message));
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

}  // namespace orvctl
