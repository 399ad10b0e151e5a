#include "rpc/http2.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "core/syserr.h"

namespace orv::rpc {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The flow-control window offered for the connection and for each stream.
// Larger than HTTP/2's 64 KiB default so that a large reply does not wait on
// a window update every few dozen KiB; the reader still bounds what is
// buffered beyond the message it reads.
constexpr int32_t kWindow = 1 << 20;
constexpr uint32_t kMessageRoom = 4u << 20;

constexpr size_t kPrefix = 5;  // compressed flag, 4-byte length

nghttp2_nv header(std::string_view name, std::string_view value) {
  return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(),
                    value.size(), NGHTTP2_NV_FLAG_NONE};
}

// The grpc-timeout value for the time left: at most 8 digits and a unit.
std::string timeoutHeader(SteadyClock::duration left) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(left).count();
  if (ms < 1) ms = 1;
  if (ms < 100'000'000) return fmt::format("{}m", ms);
  auto s = ms / 1000;
  if (s < 100'000'000) return fmt::format("{}S", s);
  return fmt::format("{}M", std::min<long long>(s / 60, 99'999'999));
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// grpc-message is percent-encoded; a "%" not followed by two hex digits
// stands for itself.
std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// The status a stream reset by the daemon stands for.
int resetCode(uint32_t http2Error) {
  switch (http2Error) {
    case NGHTTP2_REFUSED_STREAM:
      return kUnavailable;
    case NGHTTP2_CANCEL:
      return kCanceled;
    case NGHTTP2_ENHANCE_YOUR_CALM:
      return kResourceExhausted;
    case NGHTTP2_INADEQUATE_SECURITY:
      return kPermissionDenied;
    default:
      return kInternal;
  }
}

// The status an HTTP reply that is not a gRPC one stands for.
int httpStatusCode(int http) {
  switch (http) {
    case 400:
      return kInternal;
    case 401:
      return kUnauthenticated;
    case 403:
      return kPermissionDenied;
    case 404:
      return kUnimplemented;
    case 429:
    case 502:
    case 503:
    case 504:
      return kUnavailable;
    default:
      return kUnknown;
  }
}

}  // namespace

CallStatus deadlineStatus() { return {kDeadlineExceeded, "context deadline exceeded"}; }

// The library's callbacks, each handed the connection as user data.
struct Http2Callbacks {
  static Http2Connection& of(void* p) { return *static_cast<Http2Connection*>(p); }

  static ssize_t send(nghttp2_session*, const uint8_t* data, size_t length, int, void* user) {
    Http2Connection& c = of(user);
    for (;;) {
      ssize_t n = ::send(c.fd_, data, length, MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return NGHTTP2_ERR_WOULDBLOCK;
      // The daemon no longer reads: drop what we would send and keep
      // reading, since its reply or its close may still be on the way.
      return static_cast<ssize_t>(length);
    }
  }

  static ssize_t readRequest(nghttp2_session*, int32_t, uint8_t* buf, size_t length,
                             uint32_t* flags, nghttp2_data_source*, void* user) {
    Http2Connection& c = of(user);
    size_t n = std::min(length, c.requestLeft_);
    std::copy_n(c.request_, n, buf);
    c.request_ += n;
    c.requestLeft_ -= n;
    if (c.requestLeft_ == 0) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  static int header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                    size_t namelen, const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    Http2Connection& c = of(user);
    auto& s = c.stream_;
    if (frame->hd.type != NGHTTP2_HEADERS || frame->hd.stream_id != s.id) return 0;
    std::string_view n(reinterpret_cast<const char*>(name), namelen);
    std::string_view v(reinterpret_cast<const char*>(value), valuelen);
    if (n == ":status") {
      s.httpStatus = 0;
      for (char ch : v) s.httpStatus = ch >= '0' && ch <= '9' ? s.httpStatus * 10 + (ch - '0') : -1;
    } else if (n == "content-type") {
      s.contentType.assign(v);
    } else if (n == "grpc-status") {
      int code = v.empty() ? -1 : 0;
      for (char ch : v) {
        if (ch < '0' || ch > '9' || code > 1'000'000) {
          code = -1;
          break;
        }
        code = code * 10 + (ch - '0');
      }
      s.grpcStatus = code < 0 ? kUnknown : code;
    } else if (n == "grpc-message") {
      s.grpcMessage = percentDecode(v);
    }
    return 0;
  }

  static int dataChunk(nghttp2_session* session, uint8_t, int32_t streamId, const uint8_t* data,
                       size_t len, void* user) {
    Http2Connection& c = of(user);
    auto& s = c.stream_;
    if (streamId != s.id || s.ended) {
      // A call given up: its bytes only give the window back.
      nghttp2_session_consume(session, streamId, len);
      return 0;
    }
    const char* p = reinterpret_cast<const char*>(data);
    if (s.inMessage && !s.ready && s.inboxPos == s.inbox.size()) {
      // The common case of a large message: straight into it.
      size_t take = std::min<size_t>(len, s.need - s.message.size());
      s.appendToMessage(p, take);
      nghttp2_session_consume(session, streamId, take);
      p += take;
      len -= take;
    }
    s.inbox.append(p, len);
    return 0;
  }

  static int frameReceived(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type == NGHTTP2_GOAWAY) of(user).goaway_ = true;
    return 0;
  }

  static int streamClosed(nghttp2_session*, int32_t streamId, uint32_t errorCode, void* user) {
    auto& s = of(user).stream_;
    if (streamId != s.id) return 0;
    s.closed = true;
    if (errorCode != NGHTTP2_NO_ERROR) {
      s.reset = true;
      s.resetCode = errorCode;
    }
    return 0;
  }

  static int error(nghttp2_session*, int, const char* msg, size_t len, void* user) {
    of(user).lastError_.assign(msg, len);
    return 0;
  }
};

Http2Connection::Http2Connection(int fd) : fd_(fd) {
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  nghttp2_session_callbacks* cb = nullptr;
  nghttp2_session_callbacks_new(&cb);
  nghttp2_session_callbacks_set_send_callback(cb, Http2Callbacks::send);
  nghttp2_session_callbacks_set_on_header_callback(cb, Http2Callbacks::header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, Http2Callbacks::dataChunk);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cb, Http2Callbacks::frameReceived);
  nghttp2_session_callbacks_set_on_stream_close_callback(cb, Http2Callbacks::streamClosed);
  nghttp2_session_callbacks_set_error_callback2(cb, Http2Callbacks::error);
  nghttp2_option* opt = nullptr;
  nghttp2_option_new(&opt);
  nghttp2_option_set_no_auto_window_update(opt, 1);
  nghttp2_session_client_new2(&session_, cb, this, opt);
  nghttp2_option_del(opt);
  nghttp2_session_callbacks_del(cb);

  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kWindow},
  };
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kWindow);
}

Http2Connection::~Http2Connection() {
  nghttp2_session_del(session_);
  ::close(fd_);
}

void Http2Connection::fail(CallStatus st) {
  if (!broken_) broken_ = std::move(st);
}

bool Http2Connection::flush() {
  int rv = nghttp2_session_send(session_);
  if (rv != 0) {
    fail({kInternal, fmt::format("connection error: {}", nghttp2_strerror(rv))});
    return false;
  }
  return true;
}

void Http2Connection::readAvailable() {
  uint8_t buf[64 * 1024];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    fail({kUnavailable, fmt::format("read from daemon socket: {}", errnoText(errno))});
    return;
  }
  if (n == 0) {
    eof_ = true;
    return;
  }
  ssize_t rv = nghttp2_session_mem_recv(session_, buf, static_cast<size_t>(n));
  if (rv < 0) {
    fail({kUnavailable,
          fmt::format("connection error: {}",
                      lastError_.empty() ? nghttp2_strerror(static_cast<int>(rv)) : lastError_)});
  }
}

template <class Done>
bool Http2Connection::pump(Done done, Deadline deadline) {
  for (;;) {
    if (done() || broken_) return true;
    if (!flush()) continue;
    if (eof_) {
      fail({kUnavailable, "the daemon closed the connection"});
      continue;
    }
    const bool wantRead = nghttp2_session_want_read(session_) != 0;
    const bool wantWrite = nghttp2_session_want_write(session_) != 0;
    if (!wantRead && !wantWrite) {
      // The library ended the session: the daemon broke the protocol.
      fail({kUnavailable,
            fmt::format("connection error: {}",
                        lastError_.empty() ? "the daemon ended the session" : lastError_)});
      continue;
    }
    timespec ts{};
    timespec* timeout = nullptr;
    if (deadline) {
      auto left = *deadline - SteadyClock::now();
      if (left <= SteadyClock::duration::zero()) return false;
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      timeout = &ts;
    }
    pollfd pfd{fd_, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
    int r = ::ppoll(&pfd, 1, timeout, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      fail({kUnavailable, fmt::format("poll daemon socket: {}", errnoText(errno))});
      continue;
    }
    if (r > 0 && (pfd.revents & (POLLIN | POLLHUP | POLLERR))) readAvailable();
  }
}

bool Http2Connection::usable() {
  while (!broken_ && !goaway_ && !eof_) {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 0) <= 0) break;
    readAvailable();
  }
  return !broken_ && !goaway_ && !eof_ && nghttp2_session_want_read(session_) != 0;
}

CallStatus Http2Connection::start(std::string_view path, std::string_view request,
                                  Deadline deadline) {
  stream_ = Stream();
  final_ = CallStatus();
  if (broken_) return *broken_;
  requestBuf_.clear();
  requestBuf_.reserve(kPrefix + request.size());
  const auto len = static_cast<uint32_t>(request.size());
  requestBuf_.push_back('\0');
  for (int shift = 24; shift >= 0; shift -= 8) {
    requestBuf_.push_back(static_cast<char>((len >> shift) & 0xFF));
  }
  requestBuf_.append(request);
  request_ = requestBuf_.data();
  requestLeft_ = requestBuf_.size();

  std::string timeout;
  nghttp2_nv nva[8] = {
      header(":method", "POST"),
      header(":scheme", "http"),
      header(":path", path),
      header(":authority", "localhost"),
      header("content-type", "application/grpc"),
      header("te", "trailers"),
  };
  size_t n = 6;
  if (deadline) {
    timeout = timeoutHeader(*deadline - SteadyClock::now());
    nva[n++] = header("grpc-timeout", timeout);
  }
  nghttp2_data_provider body{};
  body.read_callback = Http2Callbacks::readRequest;
  int32_t id = nghttp2_submit_request(session_, nullptr, nva, n, &body, this);
  if (id < 0) {
    return {kUnavailable, fmt::format("cannot start the call: {}", nghttp2_strerror(id))};
  }
  stream_.id = id;
  return {};
}

bool Http2Connection::assemble() {
  auto& s = stream_;
  if (s.ready) return true;
  for (;;) {
    const size_t avail = s.inbox.size() - s.inboxPos;
    if (!s.inMessage) {
      if (avail < kPrefix) break;
      const auto* p = reinterpret_cast<const unsigned char*>(s.inbox.data() + s.inboxPos);
      const unsigned flags = p[0];
      const uint32_t len =
          (uint32_t{p[1]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 8) | uint32_t{p[4]};
      s.inboxPos += kPrefix;
      nghttp2_session_consume(session_, s.id, kPrefix);
      if (flags != 0) {
        endCall({kInternal, flags == 1 ? "the daemon sent a compressed message, which was not "
                                         "asked for"
                                       : "the daemon sent a message with unknown flags"});
        return false;
      }
      if (len > kMaxReceiveBytes) {
        endCall({kResourceExhausted, fmt::format("received message larger than max ({} vs. {})",
                                                 len, kMaxReceiveBytes)});
        return false;
      }
      s.inMessage = true;
      s.need = len;
      s.message.clear();
      // Room for all of it up to kMessageRoom at once (its pages come as
      // they are written); a longer one grows to its declared length when
      // that much has come, so a length announced and never sent costs
      // little, and a message is never copied more than once.
      s.message.reserve(std::min(len, kMessageRoom));
      continue;
    }
    const size_t take = std::min<size_t>(avail, s.need - s.message.size());
    s.appendToMessage(s.inbox.data() + s.inboxPos, take);
    s.inboxPos += take;
    if (take > 0) nghttp2_session_consume(session_, s.id, take);
    if (s.message.size() == s.need) {
      s.inMessage = false;
      s.ready = true;
      break;
    }
    if (take == 0) break;
  }
  if (s.inboxPos == s.inbox.size()) {
    s.inbox.clear();
    s.inboxPos = 0;
  } else if (s.inboxPos > kWindow / 2) {
    s.inbox.erase(0, s.inboxPos);
    s.inboxPos = 0;
  }
  return s.ready;
}

void Http2Connection::Stream::appendToMessage(const char* p, size_t n) {
  if (message.size() + n > message.capacity()) message.reserve(need);
  message.append(p, n);
}

void Http2Connection::releaseInbox() {
  auto& s = stream_;
  const size_t left = s.inbox.size() - s.inboxPos;
  if (left > 0) nghttp2_session_consume_connection(session_, left);
  s.inbox.clear();
  s.inboxPos = 0;
}

void Http2Connection::endCall(CallStatus st) {
  if (stream_.ended) return;
  if (!stream_.closed && stream_.id > 0) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_.id, NGHTTP2_CANCEL);
  }
  releaseInbox();
  stream_.ended = true;
  stream_.message.clear();
  final_ = std::move(st);
  (void)flush();
}

void Http2Connection::cancel() { endCall({kCanceled, "context canceled"}); }

CallStatus Http2Connection::finalStatusFromStream() const {
  const auto& s = stream_;
  const bool partial = s.inMessage || s.inboxPos != s.inbox.size();
  if (s.grpcStatus) {
    if (*s.grpcStatus == kOk && partial) {
      return {kInternal, "the reply ended inside a message"};
    }
    return {*s.grpcStatus, s.grpcMessage};
  }
  if (s.reset) {
    return {resetCode(s.resetCode),
            fmt::format("stream terminated by RST_STREAM with error code: {}",
                        nghttp2_http2_strerror(s.resetCode))};
  }
  if (s.httpStatus != 200) {
    return {httpStatusCode(s.httpStatus),
            fmt::format("unexpected HTTP status code received from the daemon: {}", s.httpStatus)};
  }
  if (!s.contentType.starts_with("application/grpc")) {
    return {kUnknown, fmt::format("unexpected content-type \"{}\"", s.contentType)};
  }
  return {kInternal, "the daemon ended the call without a status"};
}

bool Http2Connection::read(std::string* message, Deadline deadline) {
  auto& s = stream_;
  if (s.ended) return false;
  bool complete = false;
  const bool inTime = pump(
      [&] {
        complete = assemble();
        return complete || s.ended || s.closed;
      },
      deadline);
  if (complete) {
    s.ready = false;
    s.need = 0;
    s.message.swap(*message);
    s.message.clear();
    return true;
  }
  if (s.ended) return false;
  if (s.closed) {
    CallStatus st = finalStatusFromStream();
    endCall(std::move(st));
  } else if (broken_) {
    endCall(*broken_);
  } else if (!inTime) {
    endCall(deadlineStatus());
  }
  return false;
}

}  // namespace orv::rpc
