// The stdout writer over real descriptors: pipes with a reader that is
// slow or gone, a full device, and what is still buffered when the writer
// goes away.
#include "term/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <ostream>
#include <sstream>
#include <string>

namespace {

// A pipe whose read end a thread drains to the end, slowly when asked.
class Pipe {
 public:
  Pipe() {
    EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
    // Small, so that a few kilobytes fill it and writes come back short.
    ::fcntl(fds_[1], F_SETPIPE_SZ, 4096);
  }
  ~Pipe() {
    closeWriter();
    if (fds_[0] >= 0) ::close(fds_[0]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int writer() const { return fds_[1]; }
  void nonBlocking() {
    ASSERT_EQ(::fcntl(fds_[1], F_SETFL, ::fcntl(fds_[1], F_GETFL) | O_NONBLOCK), 0);
  }
  void closeWriter() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  void closeReader() {
    ::close(fds_[0]);
    fds_[0] = -1;
  }
  // Starts reading `chunk` bytes at a time until the write end is closed.
  void startReading(size_t chunk) {
    read_ = std::async(std::launch::async, [fd = fds_[0], chunk] {
      std::string got;
      std::string buf(chunk, '\0');
      for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        got.append(buf.data(), static_cast<size_t>(n));
      }
      return got;
    });
  }
  // Everything read, once the write end is closed.
  std::string everything() {
    closeWriter();
    return read_.get();
  }
  // What is in the pipe now, without waiting.
  std::string available() {
    const int flags = ::fcntl(fds_[0], F_GETFL);
    ::fcntl(fds_[0], F_SETFL, flags | O_NONBLOCK);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds_[0], buf, sizeof buf)) > 0;) {
      got.append(buf, static_cast<size_t>(n));
    }
    ::fcntl(fds_[0], F_SETFL, flags);
    return got;
  }

 private:
  int fds_[2] = {-1, -1};
  std::future<std::string> read_;
};

std::string pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

// With SIGPIPE ignored, as a parent may leave it for the tool, a write to a
// reader that is gone fails with EPIPE instead of ending the process.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe() { old_ = ::signal(SIGPIPE, SIG_IGN); }
  ~IgnoreSigpipe() { ::signal(SIGPIPE, old_); }
  IgnoreSigpipe(const IgnoreSigpipe&) = delete;
  IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;

 private:
  sighandler_t old_;
};

TEST(WriteAll, EveryByteThroughShortWritesAndAFullPipe) {
  const std::string data = pattern(300 * 1024);
  for (bool nonBlocking : {false, true}) {
    SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
    Pipe pipe;
    if (nonBlocking) pipe.nonBlocking();
    pipe.startReading(1000);  // slower than the writer: the pipe stays full
    EXPECT_EQ(orv::term::writeAll(pipe.writer(), data), 0);
    std::string got = pipe.everything();
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
  }
}

TEST(WriteAll, TheErrnoOfTheWriteThatFailed) {
  IgnoreSigpipe ignore;
  Pipe pipe;
  pipe.closeReader();
  EXPECT_EQ(orv::term::writeAll(pipe.writer(), "x"), EPIPE);
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_EQ(orv::term::writeAll(full, "x"), ENOSPC);
  ::close(full);
  EXPECT_EQ(orv::term::writeAll(pipe.writer(), ""), 0);  // nothing to write, nothing tried
}

TEST(OutputBuffer, HoldsSmallPiecesUntilFlushedAndKeepsTheirOrder) {
  Pipe pipe;
  orv::term::OutputBuffer buffer(pipe.writer(), "/dev/stdout");
  std::ostream out(&buffer);
  out << "head\n" << std::string(100, 'x');
  EXPECT_EQ(pipe.available(), "");
  pipe.startReading(4096);
  // A piece larger than the buffer goes out straight, after what was held.
  const std::string large = pattern(100 * 1024);
  out << large << "tail\n";
  ASSERT_TRUE(buffer.flushAll().has_value());
  EXPECT_TRUE(pipe.everything() == "head\n" + std::string(100, 'x') + large + "tail\n");
}

TEST(OutputBuffer, WritesWhatIsLeftWhenItGoesAway) {
  Pipe pipe;
  {
    orv::term::OutputBuffer buffer(pipe.writer(), "/dev/stdout");
    std::ostream out(&buffer);
    out << "the last line\n";
  }
  EXPECT_EQ(pipe.available(), "the last line\n");
}

TEST(OutputBuffer, TheFirstFailureIsKeptAndLaterOutputDropped) {
  IgnoreSigpipe ignore;
  struct Case {
    std::string name;
    std::string error;
  };
  for (const Case& c : {Case{"full", "write /dev/stdout: No space left on device"},
                        Case{"pipe", "write /dev/stdout: Broken pipe"}}) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    int fd = pipe.writer();
    if (c.name == "full") {
      fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
    } else {
      pipe.closeReader();
    }
    {
      orv::term::OutputBuffer buffer(fd, "/dev/stdout");
      std::ostream out(&buffer);
      out << pattern(70 * 1024);  // more than the buffer holds: written now
      EXPECT_FALSE(out.good());
      out.clear();
      out << "more";
      auto st = buffer.flushAll();
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().message(), c.error);
      // Asked again, the same first error.
      auto again = orv::term::flushOutput(out);
      ASSERT_FALSE(again.has_value());
      EXPECT_EQ(again.error().message(), c.error);
    }
    if (fd != pipe.writer()) ::close(fd);
  }
}

TEST(FlushOutput, AnyOtherStream) {
  std::ostringstream fine;
  fine << "text";
  EXPECT_TRUE(orv::term::flushOutput(fine).has_value());
  std::ostringstream failed;
  failed.setstate(std::ios::badbit);
  auto st = orv::term::flushOutput(failed);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "write output: stream failed");
}

}  // namespace
