// The waiting indicator as a terminal sees it: frames drawn on a recording
// stream with a short frame period, and once through a pseudo-terminal the
// way the tool draws on standard output; a pipe or a file gets the plain
// line.
#include "term/spinner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "support/prerequisites.h"
#include "support/temp_dir.h"
#include "term/output.h"

namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kFrames = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr const char* kMessage = "Waiting for approval in the browser...";
constexpr const char* kWipe = "\r\033[K";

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

// The output stream the spinner draws on: keeps every byte and lets the
// test wait for the frames it needs, however fast or slow they come.
class Recorder : public std::streambuf {
 public:
  std::string text() {
    std::lock_guard lock(mu_);
    return data_;
  }
  // Waits until `frames` pieces have been written; gives up after a minute
  // (a spinner that draws nothing), returning what came.
  std::string waitForPieces(size_t frames) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 60s, [&] { return pieces(data_).size() >= frames; });
    return data_;
  }

 protected:
  int_type overflow(int_type ch) override {
    if (ch != traits_type::eof()) append(std::string(1, static_cast<char>(ch)));
    return ch;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    append(std::string(s, static_cast<size_t>(n)));
    return n;
  }

 private:
  void append(const std::string& s) {
    {
      std::lock_guard lock(mu_);
      data_ += s;
    }
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::string data_;
};

// A terminal of the given width (nullopt: one that reports none) that asks
// for a frame every millisecond.
orv::term::Terminal fastTerminal(std::optional<size_t> columns = std::nullopt) {
  orv::term::Terminal t;
  t.characterDevice = true;
  t.columns = [columns] { return columns; };
  t.framePeriod = 1ms;
  return t;
}

TEST(Spinner, AnimatesOnATerminalAndWipesTheLineOnStop) {
  Recorder rec;
  std::ostream out(&rec);
  auto s = orv::term::startSpinner(out, fastTerminal(), kMessage);
  // Eleven frames, so the cycle wraps once.
  rec.waitForPieces(11);
  s->Stop();
  std::string drawn = rec.text();
  s->Stop();  // a second Stop is harmless
  s.reset();
  // The animation thread has ended: nothing came after Stop returned.
  EXPECT_EQ(rec.text(), drawn);

  auto parts = pieces(drawn);
  ASSERT_GE(parts.size(), 12u) << drawn;
  EXPECT_EQ(parts.back(), kWipe);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    EXPECT_EQ(parts[i], "\r" + kFrames[i % 10] + " " + kMessage) << "frame " << i;
  }
}

// The first frame comes one period after the start: a spinner stopped
// before has drawn nothing, and only wipes the line. It is stopped after
// several of the tool's own 100 ms periods, so that it is the terminal's
// period that holds the frame back.
TEST(Spinner, StopBeforeTheFirstFrameWritesOnlyTheWipe) {
  Recorder rec;
  std::ostream out(&rec);
  auto terminal = fastTerminal();
  terminal.framePeriod = std::chrono::hours(1);
  auto s = orv::term::startSpinner(out, terminal, kMessage);
  std::this_thread::sleep_for(350ms);
  s->Stop();
  EXPECT_EQ(rec.text(), kWipe);
}

// A frame wider than the terminal would wrap, and every redraw would add a
// line: each frame must leave the last column free, whatever the width, and
// follow the terminal when it is resized.
TEST(Spinner, FramesFitANarrowTerminal) {
  Recorder rec;
  std::ostream out(&rec);
  std::atomic<size_t> width = 20;
  auto terminal = fastTerminal();
  terminal.columns = [&width] { return std::optional<size_t>(width.load()); };
  auto s = orv::term::startSpinner(out, terminal, kMessage);
  rec.waitForPieces(4);
  width = 14;
  // Frames drawn from now on see the new width.
  size_t resizedAt = pieces(rec.text()).size();
  rec.waitForPieces(resizedAt + 2);
  s->Stop();

  auto parts = pieces(rec.text());
  ASSERT_GE(parts.size(), resizedAt + 2);
  EXPECT_EQ(parts.back(), kWipe);
  EXPECT_EQ(parts[0], "\r" + kFrames[0] + " Waiting for appr\u2026");
  EXPECT_EQ(parts[parts.size() - 2].substr(4), " Waiting fo\u2026");
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    EXPECT_EQ(parts[i].find('\n'), std::string::npos) << parts[i];
    EXPECT_LE(orv::displayWidth(parts[i].substr(1)), 19u) << parts[i];
  }

  // Wide enough: the whole message.
  Recorder wide;
  std::ostream wideOut(&wide);
  auto w = orv::term::startSpinner(wideOut, fastTerminal(41), kMessage);
  wide.waitForPieces(1);
  w->Stop();
  EXPECT_EQ(pieces(wide.text())[0], "\r" + kFrames[0] + " " + kMessage);
}

// Where no animation can work, the message is printed once as a plain line
// and Stop adds nothing: output that is no terminal (a pipe, a file), a
// terminal that cannot move the cursor, and one too narrow to show more than
// the figure.
TEST(Spinner, PlainLineWhereNoAnimationWorks) {
  struct Case {
    const char* name;
    bool characterDevice;
    bool dumb;
    std::optional<size_t> columns;
  } cases[] = {{"pipe or file", false, false, 80},
               {"dumb", true, true, 80},
               {"dumb without a size", true, true, std::nullopt},
               {"8 columns", true, false, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    std::ostream out(&rec);
    auto terminal = fastTerminal(c.columns);
    terminal.characterDevice = c.characterDevice;
    terminal.dumb = c.dumb;
    auto s = orv::term::startSpinner(out, terminal, kMessage);
    // Written before startSpinner returns.
    EXPECT_EQ(rec.text(), std::string(kMessage) + "\n");
    s->Stop();
    s->Stop();
    EXPECT_EQ(rec.text(), std::string(kMessage) + "\n");
  }
}

// A pseudo-terminal in raw mode, so that the bytes read from the master
// side are exactly the bytes written to the slave.
struct Pty {
  int master = -1;
  int slave = -1;
  explicit Pty(unsigned short columns) {
    termios raw{};
    cfmakeraw(&raw);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    if (::openpty(&master, &slave, nullptr, &raw, &size) != 0) master = slave = -1;
  }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  // Reads into `out` until `done(out)` holds (or a minute has passed).
  template <class Done>
  void readUntil(std::string& out, Done done) {
    auto giveUp = std::chrono::steady_clock::now() + 60s;
    pollfd p{master, POLLIN, 0};
    while (!done(out) && std::chrono::steady_clock::now() < giveUp) {
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
};

// The way the tool draws: the terminal described from its descriptor, the
// frames written through the output buffer over it.
TEST(Spinner, OnAPseudoTerminal) {
  ORV_SKIP_IF_MISSING(testing_support::ptyMissing());
  Pty pty(20);
  ASSERT_GE(pty.master, 0);
  auto terminal = orv::term::terminalOn(pty.slave, "xterm-256color");
  EXPECT_TRUE(terminal.characterDevice);
  EXPECT_FALSE(terminal.dumb);
  EXPECT_EQ(terminal.columns(), std::optional<size_t>(20));
  EXPECT_TRUE(orv::term::terminalOn(pty.slave, "dumb").dumb);
  terminal.framePeriod = 1ms;

  orv::term::OutputBuffer buffer(pty.slave, "/dev/pts");
  std::ostream out(&buffer);
  auto s = orv::term::startSpinner(out, terminal, kMessage);
  std::string seen;
  pty.readUntil(seen, [](const std::string& out) { return pieces(out).size() >= 2; });
  s->Stop();
  pty.readUntil(seen, [](const std::string& out) { return out.ends_with(kWipe); });
  auto parts = pieces(seen);
  ASSERT_GE(parts.size(), 3u) << seen;
  EXPECT_EQ(parts[0], "\r" + kFrames[0] + " Waiting for appr\u2026");
  EXPECT_TRUE(seen.ends_with(kWipe)) << seen;
}

// Only a character device counts as a terminal (/dev/null too: it takes any
// frame and shows none); a pipe or a file does not.
TEST(Spinner, TerminalMeansACharacterDevice) {
  ORV_SKIP_IF_MISSING(testing_support::ptyMissing());
  testing_support::TempDir dir;
  int file = ::open(dir.file("out").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Pty pty(80);
  ASSERT_GE(file, 0);
  ASSERT_GE(null, 0);
  EXPECT_FALSE(orv::term::isCharacterDevice(file));
  EXPECT_FALSE(orv::term::isCharacterDevice(fds[1]));
  EXPECT_TRUE(orv::term::isCharacterDevice(null));
  EXPECT_TRUE(orv::term::isCharacterDevice(pty.slave));
  EXPECT_FALSE(orv::term::isCharacterDevice(-1));
  // /dev/null reports no size: frames are drawn uncut.
  EXPECT_EQ(orv::term::terminalOn(null, nullptr).columns(), std::nullopt);
  for (int fd : {file, null, fds[0], fds[1]}) ::close(fd);
}

}  // namespace
