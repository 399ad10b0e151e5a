// The waiting indicator as a user's terminal sees it (a pseudo-terminal)
// and as a pipe or a file sees it.
#include "orvctl/spinner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_daemon.h"

namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kFrames = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr const char* kMessage = "Waiting for approval in the browser...";

// Points file descriptor 1 at `fd` for the life of the object. Test
// assertions run after it is gone, so their output is not captured.
class StdoutTo {
 public:
  explicit StdoutTo(int fd) {
    std::cout.flush();
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
  }
  ~StdoutTo() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// A pseudo-terminal in raw mode, so that the bytes read from the master
// side are exactly the bytes written to the slave.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    termios raw{};
    cfmakeraw(&raw);
    if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) master = slave = -1;
  }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  // Reads what arrives within `wait` (after the last byte).
  std::string drain(std::chrono::milliseconds wait) {
    std::string out;
    pollfd p{master, POLLIN, 0};
    while (::poll(&p, 1, static_cast<int>(wait.count())) > 0) {
      char buf[4096];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
};

// Splits the animation into the pieces that each begin with "\r".
std::vector<std::string> pieces(const std::string& out) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t next = out.find('\r', pos + 1);
    parts.push_back(out.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
    pos = next;
  }
  return parts;
}

TEST(Spinner, AnimatesOnATerminalAndWipesTheLineOnStop) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  std::string out;
  std::chrono::steady_clock::duration firstFrameAfter{};
  {
    StdoutTo redirect(pty.slave);
    auto start = std::chrono::steady_clock::now();
    auto s = orvctl::startSpinner(kMessage);
    // Read until eleven frames have been drawn, so the cycle wraps once.
    auto giveUp = start + 10s;
    while (pieces(out).size() < 11 && std::chrono::steady_clock::now() < giveUp) {
      std::string got = pty.drain(20ms);
      if (out.empty() && !got.empty()) firstFrameAfter = std::chrono::steady_clock::now() - start;
      out += got;
    }
    s->Stop();
    out += pty.drain(50ms);
    // Nothing is written once Stop has returned.
    std::this_thread::sleep_for(250ms);
    s->Stop();  // a second Stop is harmless
  }
  std::string late = pty.drain(0ms);
  EXPECT_EQ(late, "");

  auto parts = pieces(out);
  ASSERT_GE(parts.size(), 12u) << out;
  EXPECT_EQ(parts.back(), "\r\033[K");
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    EXPECT_EQ(parts[i], "\r" + kFrames[i % 10] + " " + kMessage) << "frame " << i;
  }
  EXPECT_GE(firstFrameAfter, 90ms) << "the first frame comes one period after the start";
}

TEST(Spinner, StopBeforeTheFirstFrameWritesOnlyTheWipe) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  std::string out;
  {
    StdoutTo redirect(pty.slave);
    auto s = orvctl::startSpinner(kMessage);
    s->Stop();
    out = pty.drain(150ms);
  }
  EXPECT_EQ(out, "\r\033[K");
}

TEST(Spinner, PrintsOnePlainLineOnAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  bool terminal = true;
  {
    StdoutTo redirect(fds[1]);
    terminal = orvctl::isStdoutTerminal();
    auto s = orvctl::startSpinner(kMessage);
    std::this_thread::sleep_for(250ms);
    s->Stop();
    s->Stop();
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  EXPECT_FALSE(terminal);
  EXPECT_EQ(out, std::string(kMessage) + "\n");
}

TEST(Spinner, TerminalMeansACharacterDevice) {
  testing_support::TempDir dir;
  int file = ::open(dir.file("out").c_str(), O_CREAT | O_WRONLY, 0600);
  int null = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(file, 0);
  ASSERT_GE(null, 0);
  bool onFile, onNull;
  {
    StdoutTo redirect(file);
    onFile = orvctl::isStdoutTerminal();
  }
  {
    StdoutTo redirect(null);
    onNull = orvctl::isStdoutTerminal();
  }
  ::close(file);
  ::close(null);
  EXPECT_FALSE(onFile);
  EXPECT_TRUE(onNull);
}

}  // namespace
