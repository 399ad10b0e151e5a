#include "rpc/http2.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <new>

#include "core/ascii.h"
#include "core/syserr.h"

namespace orv::rpc {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The flow-control window offered for the connection and for each stream.
// Larger than HTTP/2's 64 KiB default so that a large reply does not wait on
// a window update every few dozen KiB; the reader still bounds what is
// buffered beyond the message it reads.
constexpr int32_t kWindow = 1 << 20;
constexpr size_t kPrefix = 5;  // compressed flag, 4-byte length
// libnghttp2's HPACK decoder refuses a header name or value longer than
// this, and ends the session: the daemon is told so (as the longest header
// list it may send), and one that keeps to it resets the call instead.
constexpr uint32_t kMaxHeaderList = 65536;

nghttp2_nv headerField(std::string_view name, std::string_view value) {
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

// grpc-message is percent-encoded; a "%" not followed by two hex digits
// stands for itself.
std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      if (isHexDigit(s[i + 1]) && isHexDigit(s[i + 2])) {
        out.push_back(static_cast<char>(hexDigitValue(s[i + 1]) * 16 + hexDigitValue(s[i + 2])));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// The status a stream reset by the daemon stands for.
int statusOfReset(uint32_t http2Error) {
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
int statusOfHttp(int http) {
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

// The name of an HTTP/2 error code ("NO_ERROR"), or its number.
std::string http2ErrorName(uint32_t code) {
  if (code > NGHTTP2_HTTP_1_1_REQUIRED) return fmt::format("0x{:x}", code);
  return nghttp2_http2_strerror(code);
}

// A text of the daemon's, cut at kMaxDaemonText (not inside a UTF-8
// sequence) and marked as cut.
std::string bounded(std::string_view s) {
  if (s.size() <= kMaxDaemonText) return std::string(s);
  size_t cut = kMaxDaemonText;
  for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80; ++i) {
    --cut;
  }
  std::string out(s.substr(0, cut));
  out += kCutMark;
  return out;
}

// A grpc-status value: its digits; anything else, or a code gRPC does not
// define, is Unknown.
int grpcStatusOf(std::string_view v) {
  if (v.empty() || v.size() > 9) return kUnknown;
  int code = 0;
  for (char ch : v) {
    if (ch < '0' || ch > '9') return kUnknown;
    code = code * 10 + (ch - '0');
  }
  return code <= kUnauthenticated ? code : kUnknown;
}

}  // namespace

// The library's callbacks, each handed the connection as user data. None
// lets an exception pass into the library: memory that runs out while a
// reply is taken fails the connection instead.
struct Http2Callbacks {
  static Http2Connection& of(void* p) { return *static_cast<Http2Connection*>(p); }

  template <class Body>
  static int guarded(void* user, Body body) {
    try {
      return body(of(user));
    } catch (const std::bad_alloc&) {
      of(user).fail({kResourceExhausted, "not enough memory for the daemon's reply"});
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
  }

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

  // A field of the reply's header blocks that the call reads.
  static void takeField(Http2Connection::Stream& s, std::string_view n, std::string_view v) {
    if (n == ":status") {
      s.httpStatus = 0;
      for (char ch : v) s.httpStatus = ch >= '0' && ch <= '9' ? s.httpStatus * 10 + (ch - '0') : -1;
    } else if (n == "content-type") {
      s.contentType = bounded(v);
    } else if (n == "grpc-status") {
      s.blockGrpcStatus = grpcStatusOf(v);
    } else if (n == "grpc-message") {
      s.blockGrpcMessage = bounded(percentDecode(v));
    }
  }

  static bool ours(const Http2Connection& c, int32_t streamId) {
    return streamId == c.stream_.id && c.stream_.state == Http2Connection::State::Open;
  }

  static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    return guarded(user, [&](Http2Connection& c) {
      if (frame->hd.type != NGHTTP2_HEADERS || !ours(c, frame->hd.stream_id)) return 0;
      c.stream_.blockGrpcStatus.reset();
      c.stream_.blockGrpcMessage.clear();
      return 0;
    });
  }

  static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                      size_t namelen, const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    return guarded(user, [&](Http2Connection& c) {
      if (frame->hd.type != NGHTTP2_HEADERS || !ours(c, frame->hd.stream_id)) return 0;
      takeField(c.stream_, {reinterpret_cast<const char*>(name), namelen},
                {reinterpret_cast<const char*>(value), valuelen});
      return 0;
    });
  }

  // A field the library refuses: it reads on without the field (a control
  // byte in a value) or resets the stream for it (an upper-case name). The
  // status words are taken as they came, so that a status in a block the
  // library reads on keeps its description.
  static int onInvalidHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                             size_t namelen, const uint8_t* value, size_t valuelen, uint8_t,
                             void* user) {
    return guarded(user, [&](Http2Connection& c) {
      if (frame->hd.type != NGHTTP2_HEADERS || !ours(c, frame->hd.stream_id)) return 0;
      std::string_view n(reinterpret_cast<const char*>(name), namelen);
      if (n == "grpc-status" || n == "grpc-message") {
        takeField(c.stream_, n, {reinterpret_cast<const char*>(value), valuelen});
      }
      if (c.stream_.fault.empty()) {
        c.stream_.fault = fmt::format("invalid header field \"{}\"", bounded(n));
      }
      return 0;
    });
  }

  static int onDataChunk(nghttp2_session* session, uint8_t, int32_t streamId, const uint8_t* data,
                         size_t len, void* user) {
    return guarded(user, [&](Http2Connection& c) {
      if (!ours(c, streamId)) {
        // A call given up: its bytes only give the window back.
        nghttp2_session_consume(session, streamId, len);
        return 0;
      }
      auto& s = c.stream_;
      std::string_view chunk(reinterpret_cast<const char*>(data), len);
      if (s.inboxPos == s.inbox.size()) {
        // Nothing waits before these bytes: straight to the reader, and what
        // it does not take yet waits in the inbox.
        const size_t taken = s.reader.take(chunk);
        if (taken > 0) nghttp2_session_consume(session, streamId, taken);
        chunk.remove_prefix(taken);
      }
      s.inbox.append(chunk);
      return 0;
    });
  }

  static int onFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    return guarded(user, [&](Http2Connection& c) {
      const auto& hd = frame->hd;
      if (hd.type == NGHTTP2_GOAWAY) {
        c.daemonGoaway_.emplace(frame->goaway.last_stream_id, frame->goaway.error_code);
      } else if (hd.type == NGHTTP2_SETTINGS && !(hd.flags & NGHTTP2_FLAG_ACK)) {
        c.settingsReceived_ = true;
      }
      if (!ours(c, hd.stream_id)) return 0;
      auto& s = c.stream_;
      if (hd.type == NGHTTP2_RST_STREAM) {
        s.daemonReset = frame->rst_stream.error_code;
      } else if (hd.type == NGHTTP2_HEADERS && (hd.flags & NGHTTP2_FLAG_END_STREAM)) {
        // The block that ends the stream holds the call's status.
        s.grpcStatus = s.blockGrpcStatus;
        s.grpcMessage = std::move(s.blockGrpcMessage);
      }
      if (hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_RESPONSE) {
        if (s.httpStatus >= 100 && s.httpStatus < 200) return 0;  // an interim reply
        s.replyHead = true;
        // A reply that is not gRPC is judged by its HTTP status alone, its
        // body never read as messages.
        if (auto st = c.notGrpc()) c.endCall(std::move(*st));
      }
      return 0;
    });
  }

  static int onInvalidFrame(nghttp2_session*, const nghttp2_frame* frame, int libError,
                            void* user) {
    Http2Connection& c = of(user);
    // The library resets the stream for this fault, or ends the session.
    if (ours(c, frame->hd.stream_id) && c.stream_.fault.empty()) {
      c.stream_.fault = nghttp2_strerror(libError);
    }
    return 0;
  }

  static int onFrameSend(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    return guarded(user, [&](Http2Connection& c) {
      if (frame->hd.type == NGHTTP2_GOAWAY && frame->goaway.error_code != NGHTTP2_NO_ERROR) {
        c.ourGoaway_.emplace(frame->goaway.error_code,
                             bounded({reinterpret_cast<const char*>(frame->goaway.opaque_data),
                                      frame->goaway.opaque_data_len}));
      }
      return 0;
    });
  }

  static int onStreamClose(nghttp2_session*, int32_t streamId, uint32_t, void* user) {
    Http2Connection& c = of(user);
    if (ours(c, streamId)) c.stream_.state = Http2Connection::State::Closed;
    return 0;
  }

  static int error(nghttp2_session*, int, const char* msg, size_t len, void* user) {
    return guarded(user, [&](Http2Connection& c) {
      c.lastError_ = bounded({msg, len});
      return 0;
    });
  }
};

namespace {

// Newer libnghttp2 (1.64 on) ends a connection whose peer sends many frames
// it ignores (unknown types, priorities) with ENHANCE_YOUR_CALM; older ones
// read on. What the user sees of such a daemon must not depend on the
// library on the machine, whatever the one built against: the call's own
// limit ends it, as for silence. The library's limit is lifted where it has
// one (a bucket that refills at once never runs out).
void allowAnyGlitchRate(nghttp2_option* opt) {
  using SetRateLimit = void (*)(nghttp2_option*, uint64_t, uint64_t);
  auto* set =
      reinterpret_cast<SetRateLimit>(::dlsym(RTLD_DEFAULT, "nghttp2_option_set_glitch_rate_limit"));
  if (set != nullptr) set(opt, UINT64_MAX, UINT64_MAX);
}

}  // namespace

Http2Connection::Http2Connection(int fd) : fd_(fd) {
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  nghttp2_session_callbacks* cb = nullptr;
  nghttp2_session_callbacks_new(&cb);
  nghttp2_session_callbacks_set_send_callback(cb, Http2Callbacks::send);
  nghttp2_session_callbacks_set_on_begin_headers_callback(cb, Http2Callbacks::onBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(cb, Http2Callbacks::onHeader);
  nghttp2_session_callbacks_set_on_invalid_header_callback(cb, Http2Callbacks::onInvalidHeader);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, Http2Callbacks::onDataChunk);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cb, Http2Callbacks::onFrameRecv);
  nghttp2_session_callbacks_set_on_invalid_frame_recv_callback(cb, Http2Callbacks::onInvalidFrame);
  nghttp2_session_callbacks_set_on_frame_send_callback(cb, Http2Callbacks::onFrameSend);
  nghttp2_session_callbacks_set_on_stream_close_callback(cb, Http2Callbacks::onStreamClose);
  nghttp2_session_callbacks_set_error_callback2(cb, Http2Callbacks::error);
  nghttp2_option* opt = nullptr;
  nghttp2_option_new(&opt);
  nghttp2_option_set_no_auto_window_update(opt, 1);
  // gRPC stacks send a description as it was given, spaces around it
  // included; the library would otherwise refuse the field.
  nghttp2_option_set_no_rfc9113_leading_and_trailing_ws_validation(opt, 1);
  allowAnyGlitchRate(opt);
  nghttp2_session_client_new2(&session_, cb, this, opt);
  nghttp2_option_del(opt);
  nghttp2_session_callbacks_del(cb);

  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kWindow},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kMaxHeaderList},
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

std::string Http2Connection::sessionEnd() const {
  if (!settingsReceived_ && firstBytes_.starts_with("HTTP/")) {
    return "the daemon answered in HTTP/1, not HTTP/2";
  }
  if (!settingsReceived_ && firstBytes_.starts_with("\x16\x03")) {
    return "the daemon answered with TLS, not plaintext HTTP/2";
  }
  if (ourGoaway_) {
    const auto& [code, reason] = *ourGoaway_;
    return fmt::format("the daemon broke HTTP/2: {}",
                       reason.empty() ? http2ErrorName(code) : reason);
  }
  if (!lastError_.empty()) return lastError_;
  if (daemonGoaway_) {
    return fmt::format("the daemon closed the connection (GOAWAY with error code {})",
                       http2ErrorName(daemonGoaway_->second));
  }
  return "the session ended";
}

void Http2Connection::readAvailable() {
  uint8_t buf[64 * 1024];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    // A reset from a daemon that closed with our bytes unread is its close.
    if (errno == ECONNRESET) {
      eof_ = true;
      return;
    }
    fail({kUnavailable, fmt::format("read from daemon socket: {}", errnoText(errno))});
    return;
  }
  if (n == 0) {
    eof_ = true;
    return;
  }
  if (firstBytes_.size() < 8) {
    firstBytes_.append(reinterpret_cast<const char*>(buf),
                       std::min<size_t>(8 - firstBytes_.size(), static_cast<size_t>(n)));
  }
  ssize_t rv = nghttp2_session_mem_recv(session_, buf, static_cast<size_t>(n));
  if (rv < 0) {
    fail({kUnavailable, fmt::format("connection error: {}",
                                    rv == NGHTTP2_ERR_CALLBACK_FAILURE || lastError_.empty()
                                        ? nghttp2_strerror(static_cast<int>(rv))
                                        : lastError_)});
  }
}

template <class Done>
bool Http2Connection::pump(Done done, Deadline deadline) {
  for (;;) {
    // What the library queued may close the stream (a reset of its own for
    // a fault in the reply): sent before the call is looked at again.
    (void)flush();
    if (done() || broken_) return true;
    if (eof_) {
      fail({kUnavailable, "the daemon closed the connection"});
      continue;
    }
    const bool wantRead = nghttp2_session_want_read(session_) != 0;
    const bool wantWrite = nghttp2_session_want_write(session_) != 0;
    if (!wantRead && !wantWrite) {
      fail({kUnavailable, fmt::format("connection error: {}", sessionEnd())});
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

bool Http2Connection::usable(Deadline deadline) {
  // Without a deadline, a few reads of what is there already.
  for (int reads = 0; !broken_ && !daemonGoaway_ && !eof_; ++reads) {
    if (deadline ? SteadyClock::now() >= *deadline : reads >= 16) break;
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 0) <= 0) break;
    readAvailable();
  }
  (void)flush();
  return !broken_ && !daemonGoaway_ && !eof_ && nghttp2_session_want_read(session_) != 0;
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
      headerField(":method", "POST"),
      headerField(":scheme", "http"),
      headerField(":path", path),
      headerField(":authority", "localhost"),
      headerField("content-type", "application/grpc"),
      headerField("te", "trailers"),
  };
  size_t n = 6;
  if (deadline) {
    timeout = timeoutHeader(*deadline - SteadyClock::now());
    nva[n++] = headerField("grpc-timeout", timeout);
  }
  nghttp2_data_provider body{};
  body.read_callback = Http2Callbacks::readRequest;
  int32_t id = nghttp2_submit_request(session_, nullptr, nva, n, &body, this);
  if (id < 0) {
    return {kUnavailable, fmt::format("cannot start the call: {}", nghttp2_strerror(id))};
  }
  stream_.id = id;
  stream_.state = State::Open;
  return {};
}

bool Http2Connection::assemble() {
  auto& s = stream_;
  if (s.state != State::Open && s.state != State::Closed) return false;
  while (!s.reader.ready() && !s.reader.fault() && s.inboxPos < s.inbox.size()) {
    const size_t taken = s.reader.take(std::string_view(s.inbox).substr(s.inboxPos));
    if (taken == 0) break;
    s.inboxPos += taken;
    nghttp2_session_consume(session_, s.id, taken);
  }
  if (s.inboxPos == s.inbox.size()) {
    s.inbox.clear();
    s.inboxPos = 0;
  } else if (s.inboxPos > kWindow / 2) {
    s.inbox.erase(0, s.inboxPos);
    s.inboxPos = 0;
  }
  if (auto fault = s.reader.fault()) {
    endCall(*fault);
    return false;
  }
  return s.reader.ready();
}

void Http2Connection::releaseInbox() {
  auto& s = stream_;
  const size_t left = s.inbox.size() - s.inboxPos;
  if (left > 0) nghttp2_session_consume_connection(session_, left);
  s.inbox = std::string();
  s.inboxPos = 0;
}

void Http2Connection::endCall(CallStatus st) {
  auto& s = stream_;
  if (s.state == State::Open) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, s.id, NGHTTP2_CANCEL);
  } else if (s.state != State::Closed) {
    return;
  }
  releaseInbox();
  s.reader = MessageReader(kMaxReceiveBytes);
  s.state = State::Ended;
  final_ = std::move(st);
}

void Http2Connection::cancel() {
  endCall({kCanceled, "context canceled"});
  (void)flush();
}

std::optional<CallStatus> Http2Connection::notGrpc() const {
  const auto& s = stream_;
  if (s.httpStatus != 200) {
    return CallStatus{
        statusOfHttp(s.httpStatus),
        fmt::format("unexpected HTTP status code received from the daemon: {}", s.httpStatus)};
  }
  if (!s.contentType.starts_with("application/grpc")) {
    return CallStatus{kUnknown, fmt::format("unexpected content-type \"{}\"", s.contentType)};
  }
  return std::nullopt;
}

CallStatus Http2Connection::statusOfClosedStream() const {
  const auto& s = stream_;
  if (s.grpcStatus) {
    if (*s.grpcStatus == kOk && (s.reader.midMessage() || s.inboxPos != s.inbox.size())) {
      return {kInternal, "the reply ended inside a message"};
    }
    return {*s.grpcStatus, s.grpcMessage};
  }
  if (s.daemonReset) {
    return {statusOfReset(*s.daemonReset),
            fmt::format("stream terminated by RST_STREAM with error code: {}",
                        http2ErrorName(*s.daemonReset))};
  }
  if (!s.fault.empty()) {
    return {kInternal, fmt::format("the daemon broke HTTP/2 in its reply: {}", s.fault)};
  }
  if (daemonGoaway_ && daemonGoaway_->first < s.id) {
    return {kUnavailable,
            fmt::format("the daemon closed the connection (GOAWAY with error code {}) before "
                        "taking the call",
                        http2ErrorName(daemonGoaway_->second))};
  }
  if (broken_) return *broken_;
  return {kInternal, "the daemon ended the call without a status"};
}

bool Http2Connection::read(std::string* message, Deadline deadline) {
  auto& s = stream_;
  if (s.state != State::Open && s.state != State::Closed) return false;
  bool complete = false;
  const bool inTime = pump(
      [&] {
        complete = assemble();
        return complete || s.state != State::Open;
      },
      deadline);
  if (complete) {
    *message = s.reader.release();
    return true;
  }
  if (s.state == State::Closed) {
    endCall(statusOfClosedStream());
  } else if (broken_) {
    endCall(*broken_);
  } else if (!inTime) {
    endCall(deadlineStatus());
  }
  (void)flush();
  return false;
}

}  // namespace orv::rpc
