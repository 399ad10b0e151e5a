/*
 * Gathers stream output in a 64 KiB buffer and writes it to a descriptor, keeping the errno of the
 * first failure. Single characters, longer pieces and flushes all pass through drain, which hands
 * the held bytes to writeAll. Once error_ is set, nothing more reaches the descriptor, and
 * flushOutput turns the kept errno into a Status.
 */
#include "term/output.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

namespace orv::term {

namespace {
constexpr size_t kBufferSize = 64 * 1024;
}  // namespace

int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A non-blocking descriptor whose reader is slow: wait until it drains.
      pollfd p{fd, POLLOUT, 0};
      // An error or hangup also ends the wait; the repeated write then reports its errno.
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return errno;
      continue;
    }
    return errno;
  }
  return 0;
}

void occupyStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free number and earlier rounds filled those below, so got is normally
    // fd itself and stays open.
    int got = ::open("/dev/null", O_RDONLY);
    if (got >= 0 && got != fd) {
      ::dup2(got, fd);
      ::close(got);
    }
  }
}

OutputBuffer::OutputBuffer(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
  buffer_.reserve(kBufferSize);
}

OutputBuffer::~OutputBuffer() { drain(); }

bool OutputBuffer::drain() {
  if (error_ == 0 && !buffer_.empty()) error_ = writeAll(fd_, buffer_);
  // Dropped after a failure too, so unwritable output doesn't pile up.
  buffer_.clear();
  return error_ == 0;
}

OutputBuffer::int_type OutputBuffer::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return drain() ? 0 : traits_type::eof();
  buffer_.push_back(traits_type::to_char_type(ch));
  if (buffer_.size() >= kBufferSize && !drain()) return traits_type::eof();
  return ch;
}

std::streamsize OutputBuffer::xsputn(const char* s, std::streamsize n) {
  if (error_ != 0) return 0;
  auto size = static_cast<size_t>(n);
  // Held bytes go first to keep the order: with 60000 held, a piece of 10000 would pass 65536, so
  // the buffer is drained and the piece then starts it anew.
  if (buffer_.size() + size > kBufferSize) {
    if (!drain()) return 0;
    if (size >= kBufferSize) {
      // Large pieces go out straight, without a copy.
      error_ = writeAll(fd_, std::string_view(s, size));
      return error_ == 0 ? n : 0;
    }
  }
  buffer_.append(s, size);
  return n;
}

int OutputBuffer::sync() { return drain() ? 0 : -1; }

Status OutputBuffer::flushAll() {
  if (drain()) return {};
  return failf("write {}: {}", name_, std::strerror(error_));
}

Status flushOutput(std::ostream& out) {
  // A stream already in a failed state may skip sync on flush; flushAll drains regardless and has
  // the errno.
  if (auto* buf = dynamic_cast<OutputBuffer*>(out.rdbuf())) {
    out.flush();
    return buf->flushAll();
  }
  out.flush();
  if (!out) return failf("write output: stream failed");
  return {};
}

}  // namespace orv::term
