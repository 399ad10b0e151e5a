// The waiting indicator as a user's terminal sees it (a pseudo-terminal)
// and as a pipe or a file sees it.
#include "term/spinner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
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

// Sets TERM for the life of the object: the animation depends on it, and
// the tests must not depend on the terminal they are started from.
class TermIs {
 public:
  explicit TermIs(const char* value) {
    if (const char* v = std::getenv("TERM")) saved_ = v;
    if (value != nullptr) {
      ::setenv("TERM", value, 1);
    } else {
      ::unsetenv("TERM");
    }
  }
  ~TermIs() {
    if (saved_) {
      ::setenv("TERM", saved_->c_str(), 1);
    } else {
      ::unsetenv("TERM");
    }
  }

 private:
  std::optional<std::string> saved_;
};

// A pseudo-terminal in raw mode, so that the bytes read from the master
// side are exactly the bytes written to the slave.
struct Pty {
  int master = -1;
  int slave = -1;
  // columns 0: a terminal that reports no size.
  explicit Pty(unsigned short columns = 0) {
    termios raw{};
    cfmakeraw(&raw);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    if (::openpty(&master, &slave, nullptr, &raw, &size) != 0) master = slave = -1;
  }
  void resize(unsigned short columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    ::ioctl(master, TIOCSWINSZ, &size);
  }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  // Reads what arrives during `total`, however often bytes come.
  std::string readFor(std::chrono::milliseconds total) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + total;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left <= 0ms) break;
      out += drain(std::min(left, 20ms));
    }
    return out;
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
  TermIs term("xterm");
  Pty pty;
  ASSERT_GE(pty.master, 0);
  std::string out;
  std::chrono::steady_clock::duration firstFrameAfter{};
  {
    StdoutTo redirect(pty.slave);
    auto start = std::chrono::steady_clock::now();
    auto s = orv::term::startSpinner(kMessage);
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
  TermIs term("xterm");
  Pty pty;
  ASSERT_GE(pty.master, 0);
  std::string out;
  {
    StdoutTo redirect(pty.slave);
    auto s = orv::term::startSpinner(kMessage);
    s->Stop();
    out = pty.drain(150ms);
  }
  EXPECT_EQ(out, "\r\033[K");
}

// Runs the spinner on `pty` until `frames` frames have been drawn, calling
// `between` after each read; returns everything written, the wipe included.
template <class F>
std::string animate(Pty& pty, size_t frames, F between) {
  std::string out;
  {
    StdoutTo redirect(pty.slave);
    auto s = orv::term::startSpinner(kMessage);
    auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (pieces(out).size() < frames && std::chrono::steady_clock::now() < giveUp) {
      out += pty.drain(20ms);
      between(pieces(out).size());
    }
    s->Stop();
    out += pty.drain(50ms);
  }
  return out;
}

// A frame wider than the terminal would wrap, and every redraw would add a
// line: each frame must leave the last column free, whatever the width, and
// follow the terminal when it is resized.
TEST(Spinner, FramesFitANarrowTerminal) {
  TermIs term("xterm-256color");
  Pty pty(20);
  ASSERT_GE(pty.master, 0);
  bool resized = false;
  std::string out = animate(pty, 8, [&](size_t drawn) {
    if (drawn >= 4 && !resized) {
      pty.resize(14);
      resized = true;
    }
  });
  auto parts = pieces(out);
  ASSERT_GE(parts.size(), 9u) << out;
  EXPECT_EQ(parts.back(), "\r\033[K");
  EXPECT_EQ(parts[0], "\r" + kFrames[0] + " Waiting for appr\u2026");
  EXPECT_EQ(parts[parts.size() - 2].substr(4), " Waiting fo\u2026");
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    EXPECT_EQ(parts[i].find('\n'), std::string::npos) << parts[i];
    EXPECT_LE(orv::displayWidth(parts[i].substr(1)), 19u) << parts[i];
  }

  // Wide enough: the whole message.
  Pty wide(41);
  ASSERT_GE(wide.master, 0);
  auto whole = pieces(animate(wide, 2, [](size_t) {}));
  ASSERT_GE(whole.size(), 3u);
  EXPECT_EQ(whole[0], "\r" + kFrames[0] + " " + kMessage);
}

// Where no animation can work, the message is printed once as a plain line:
// on a terminal that cannot move the cursor, and on one too narrow to show
// more than the figure.
TEST(Spinner, PlainLineOnADumbOrTinyTerminal) {
  struct Case {
    const char* term;
    unsigned short columns;
  } cases[] = {{"dumb", 80}, {"dumb", 0}, {"xterm", 8}};
  for (const auto& c : cases) {
    TermIs term(c.term);
    Pty pty(c.columns);
    ASSERT_GE(pty.master, 0);
    std::string out;
    {
      StdoutTo redirect(pty.slave);
      auto s = orv::term::startSpinner(kMessage);
      out = pty.readFor(250ms);
      s->Stop();
      out += pty.drain(50ms);
    }
    EXPECT_EQ(out, std::string(kMessage) + "\n") << c.term << " " << c.columns;
  }
}

TEST(Spinner, PrintsOnePlainLineOnAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  bool terminal = true;
  {
    StdoutTo redirect(fds[1]);
    terminal = orv::term::isStdoutTerminal();
    auto s = orv::term::startSpinner(kMessage);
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
    onFile = orv::term::isStdoutTerminal();
  }
  {
    StdoutTo redirect(null);
    onNull = orv::term::isStdoutTerminal();
  }
  ::close(file);
  ::close(null);
  EXPECT_FALSE(onFile);
  EXPECT_TRUE(onNull);
}

}  // namespace
