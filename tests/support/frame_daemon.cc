/*
 * Speaks enough HTTP/2 and gRPC by hand over a Unix socket for a test script to decide which
 * frames the client gets. loop() polls, accepts and reads for all connections in turn, and serve()
 * cuts the bytes into frames, acknowledges SETTINGS, notes resets and runs the script for each
 * finished header block. The script runs inline, so while it works no other connection is served.
 * Whatever it sends passes through FrameWriter::raw, where a failure or a stop marks the writer
 * gone and loop() then drops the connection. The lists of methods and resets are shared with the
 * test under mu_.
 */
#include "support/frame_daemon.h"

#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace testing_support {
namespace {

// Three bytes of length, one of type, one of flags and four of stream number.
constexpr size_t kFrameHeader = 9;
// The largest payload a peer must accept before it has announced a higher limit, so the splitting
// below works with any client.
constexpr size_t kMaxFrame = 16384;
constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("frame daemon: ") + what);
}

// An HPACK integer with an N-bit prefix, the first byte's high bits `high`.
void appendInteger(std::string& out, size_t n, int prefixBits, uint8_t high) {
  // A value below the prefix maximum fits in the first byte. With 7 bits, 300 becomes 7F AD 01:
  // 127 in the prefix, then the remaining 173 in groups of seven bits, lowest first, the high bit
  // meaning that more follow. Exactly 127 takes the long form too, as 7F 00.
  const size_t max = (size_t{1} << prefixBits) - 1;
  if (n < max) {
    out.push_back(static_cast<char>(high | n));
    return;
  }
  out.push_back(static_cast<char>(high | max));
  n -= max;
  while (n >= 128) {
    out.push_back(static_cast<char>(0x80 | (n & 0x7F)));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}

// Writes the low `bytes` bytes of v, highest first: 5 in three bytes is 00 00 05.
void appendBig(std::string& out, uint32_t v, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
  }
}

uint32_t readBig(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  // The cast to an unsigned byte matters: a char of 0x80 or more could otherwise extend its sign
  // over the higher bytes. The caller makes sure that at + bytes lies within the string.
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

}  // namespace

std::string literalHeaderBlock(const Fields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    out.push_back('\0');  // literal, not indexed, new name
    // The clear top bit of the length byte says that the text is plain, not Huffman coded. As no
    // field is indexed, a block changes nothing in the client's header table, and each one can be
    // read without those before it.
    appendInteger(out, name.size(), 7, 0);
    out += name;
    appendInteger(out, value.size(), 7, 0);
    out += value;
  }
  return out;
}

// --- FrameWriter.

void FrameWriter::raw(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size() && !gone_) {
    // Checked before every wait of at most 100 ms, so a client that has stopped reading cannot
    // hold up the destructor for longer than that.
    if (stopping_) {
      gone_ = true;
      return;
    }
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    // MSG_NOSIGNAL turns a closed peer into an error return where the process would otherwise get
    // SIGPIPE. A send may take just part of the bytes; `done` keeps the place.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      gone_ = true;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

// Sends what it is given without splitting or checking, so a script can also build unusual frames.
// Keeping to kMaxFrame is the job of headers() and data().
void FrameWriter::frame(uint8_t type, uint8_t flags, int32_t stream, std::string_view payload) {
  std::string f;
  f.reserve(kFrameHeader + payload.size());
  appendBig(f, static_cast<uint32_t>(payload.size()), 3);
  f.push_back(static_cast<char>(type));
  f.push_back(static_cast<char>(flags));
  appendBig(f, static_cast<uint32_t>(stream), 4);
  f.append(payload);
  raw(f);
}

void FrameWriter::headers(int32_t stream, const Fields& fields, bool endStream) {
  const std::string block = literalHeaderBlock(fields);
  size_t at = 0;
  bool first = true;
  // A block of 20000 bytes goes out as HEADERS with 16384 and CONTINUATION with 3616, and only the
  // last carries END_HEADERS. END_STREAM goes on the first, since CONTINUATION has no such flag.
  // The do loop sends one frame even for an empty block.
  do {
    const size_t n = std::min(kMaxFrame, block.size() - at);
    const bool last = at + n == block.size();
    uint8_t flags = last ? h2::kEndHeaders : 0;
    if (first && endStream) flags |= h2::kEndStream;
    frame(first ? h2::kHeaders : h2::kContinuation, flags, stream,
          std::string_view(block).substr(at, n));
    at += n;
    first = false;
  } while (at < block.size());
}

void FrameWriter::data(int32_t stream, std::string_view bytes, bool endStream) {
  size_t at = 0;
  // Empty bytes still produce one DATA frame, which is how a stream can be ended without content.
  // The client's flow-control window is not tracked, so the amount sent is up to the script.
  do {
    const size_t n = std::min(kMaxFrame, bytes.size() - at);
    const bool last = at + n == bytes.size();
    frame(h2::kData, last && endStream ? h2::kEndStream : 0, stream, bytes.substr(at, n));
    at += n;
  } while (at < bytes.size());
}

void FrameWriter::message(int32_t stream, std::string_view bytes) {
  // gRPC puts five bytes before each message: a zero for uncompressed and the length in four.
  // "hello" is thus preceded by 00 00 00 00 05. The stream stays open for more messages or the
  // trailers.
  std::string m(1, '\0');
  appendBig(m, static_cast<uint32_t>(bytes.size()), 4);
  m.append(bytes);
  data(stream, m);
}

void FrameWriter::rst(int32_t stream, uint32_t code) {
  std::string p;
  appendBig(p, code, 4);
  frame(h2::kRstStream, 0, stream, p);
}

void FrameWriter::goaway(int32_t lastStream, uint32_t code) {
  std::string p;
  appendBig(p, static_cast<uint32_t>(lastStream), 4);
  appendBig(p, code, 4);
  // Stream 0, because the frame concerns the whole connection.
  frame(h2::kGoaway, 0, 0, p);
}

// Opens a normal reply; message() and then trailers() follow on the same stream. trailersOnly()
// stands in for all of them when there is no message to send.
void FrameWriter::replyHeaders(int32_t stream) {
  headers(stream, {{":status", "200"}, {"content-type", "application/grpc"}}, false);
}

void FrameWriter::trailers(int32_t stream, const std::string& grpcStatus,
                           const std::string& grpcMessage) {
  headers(stream, {{"grpc-status", grpcStatus}, {"grpc-message", grpcMessage}}, true);
}

void FrameWriter::trailersOnly(int32_t stream, const std::string& grpcStatus,
                               const std::string& grpcMessage) {
  headers(stream,
          {{":status", "200"},
           {"content-type", "application/grpc"},
           {"grpc-status", grpcStatus},
           {"grpc-message", grpcMessage}},
          true);
}

void FrameWriter::flood(std::string_view one, std::chrono::milliseconds length) {
  const auto end = std::chrono::steady_clock::now() + length;
  // Far more than the client reads at once, so that bytes are always
  // waiting for it.
  const int big = 16 << 20;
  // The forced variant may exceed the system's limit but needs a privilege. Without it, the plain
  // option gets as much as the system allows.
  if (::setsockopt(fd_, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big) != 0) {
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  }
  // Whole copies of `one` are joined until the batch holds at least 1 MiB, so no frame is cut at
  // the end of a batch. `one` must not be empty, or the batch would never grow. The time is
  // checked between batches, not within one.
  std::string batch;
  while (batch.size() < (1u << 20)) batch.append(one);
  while (!gone_ && std::chrono::steady_clock::now() < end) raw(batch);
}

void FrameWriter::close() {
  ::shutdown(fd_, SHUT_RDWR);
  // The descriptor is only shut down here and stays open until Connection is destroyed, so its
  // number cannot be reused while the writer still holds it.
  gone_ = true;
}

// --- FrameDaemon.

struct FrameDaemon::Connection {
  explicit Connection(int f, const std::atomic<bool>& stopping) : fd(f), writer(f, stopping) {
    check(nghttp2_hd_inflate_new(&inflater) == 0, "inflater");
  }
  ~Connection() {
    nghttp2_hd_inflate_del(inflater);
    ::close(fd);
  }
  int fd;
  FrameWriter writer;
  // Header compression keeps state from one block to the next, so each connection needs an
  // inflater of its own.
  nghttp2_hd_inflater* inflater = nullptr;
  std::string in;
  bool prefaceSeen = false;
  std::map<uint16_t, uint32_t> clientSettings;
  int32_t blockStream = 0;  // a header block awaiting CONTINUATION
  std::string block;
};

FrameDaemon::FrameDaemon(std::string socketPath, Script script, Greeting greeting)
    : path_(std::move(socketPath)), script_(std::move(script)), greeting_(std::move(greeting)) {
  serving_.start(listenOnUnixSocket(path_, 16), [this] { loop(); });
}

FrameDaemon::~FrameDaemon() {
  // Set before stop(), so that a script busy sending gives up and loop() gets back to its poll,
  // where it sees the stop descriptor.
  stopping_ = true;
  serving_.stop();
  ::unlink(path_.c_str());
}

std::vector<std::string> FrameDaemon::methods() const {
  std::lock_guard lock(mu_);
  return methods_;
}

std::vector<int32_t> FrameDaemon::resets() const {
  std::lock_guard lock(mu_);
  return resets_;
}

void FrameDaemon::loop() {
  std::vector<std::unique_ptr<Connection>> conns;
  for (;;) {
    // The stop and listening descriptors come first, which puts connection i at fds[i + 2].
    std::vector<pollfd> fds = {{serving_.stopFd(), POLLIN, 0}, {serving_.listenFd(), POLLIN, 0}};
    for (auto& c : conns) fds.push_back({c->fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) return;
    const size_t polled = conns.size();  // a connection accepted now waits for the next poll
    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(serving_.listenFd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        auto c = std::make_unique<Connection>(fd, stopping_);
        // A greeting replaces the empty SETTINGS frame, the first thing HTTP/2 expects from a
        // server, so it has to send its own if the client is to get one.
        if (greeting_) {
          greeting_(c->writer);
        } else {
          c->writer.frame(h2::kSettings, 0, 0, "");
        }
        conns.push_back(std::move(c));
      }
    }
    for (size_t i = 0; i < polled; ++i) {
      if (!(fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = ::recv(conns[i]->fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && errno == EAGAIN) continue;
      if (n > 0) {
        conns[i]->in.append(buf, static_cast<size_t>(n));
        serve(*conns[i]);
      }
      // Only the slot is emptied here. Erasing it at once would shift the later connections away
      // from their entries in `fds`; the null slots go after the loop.
      if (n <= 0 || conns[i]->writer.gone()) conns[i].reset();
    }
    std::erase(conns, nullptr);
  }
}

void FrameDaemon::serve(Connection& c) {
  if (!c.prefaceSeen) {
    if (c.in.size() < kPreface.size()) return;
    c.in.erase(0, kPreface.size());
    c.prefaceSeen = true;
  }
  size_t at = 0;
  // An incomplete frame stays in c.in until more bytes arrive: a SETTINGS frame with one entry
  // needs 9 + 6 = 15. A script that closes the connection also ends the loop.
  while (c.in.size() - at >= kFrameHeader && !c.writer.gone()) {
    const uint32_t len = readBig(c.in, at, 3);
    if (c.in.size() - at < kFrameHeader + len) break;
    const auto type = static_cast<uint8_t>(c.in[at + 3]);
    const auto flags = static_cast<uint8_t>(c.in[at + 4]);
    // The top bit of the stream number is reserved and is masked off.
    const int32_t stream = static_cast<int32_t>(readBig(c.in, at + 5, 4) & 0x7FFFFFFF);
    std::string payload = c.in.substr(at + kFrameHeader, len);
    at += kFrameHeader + len;

    // The client's own acknowledgement must not be acknowledged again. Each setting is a two-byte
    // id and a four-byte value, and a later value replaces an earlier one.
    if (type == h2::kSettings && !(flags & h2::kAck)) {
      for (size_t i = 0; i + 6 <= payload.size(); i += 6) {
        c.clientSettings[static_cast<uint16_t>(readBig(payload, i, 2))] =
            readBig(payload, i + 2, 4);
      }
      c.writer.frame(h2::kSettings, h2::kAck, 0, "");
    } else if (type == h2::kRstStream) {
      std::lock_guard lock(mu_);
      resets_.push_back(stream);
    } else if (type == h2::kHeaders || type == h2::kContinuation) {
      if (type == h2::kHeaders) {
        size_t skip = 0, pad = 0;
        // With both flags set, the block starts after one byte of padding length and five of
        // priority, so skip is 6. The padding itself sits at the end and is cut off there.
        if (flags & 0x8) pad = static_cast<uint8_t>(payload[skip++]);  // PADDED
        if (flags & 0x20) skip += 5;                                   // PRIORITY
        c.blockStream = stream;
        c.block = payload.substr(skip, payload.size() - skip - pad);
      } else {
        c.block += payload;
      }
      if (!(flags & h2::kEndHeaders)) continue;
      std::string path;
      auto* p = reinterpret_cast<uint8_t*>(c.block.data());
      size_t left = c.block.size();
      for (;;) {
        nghttp2_nv nv;
        int inflateFlags = 0;
        // Each call yields at most one header field, and the final 1 says that the whole block is
        // present. Every field is decoded though only :path is used, because skipping some would
        // leave the inflater's table out of step for the next block.
        ssize_t used = nghttp2_hd_inflate_hd2(c.inflater, &nv, &inflateFlags, p, left, 1);
        check(used >= 0, "client header block");
        p += used;
        left -= static_cast<size_t>(used);
        if (inflateFlags & NGHTTP2_HD_INFLATE_EMIT) {
          std::string_view name(reinterpret_cast<char*>(nv.name), nv.namelen);
          if (name == ":path") path.assign(reinterpret_cast<char*>(nv.value), nv.valuelen);
        }
        if (inflateFlags & NGHTTP2_HD_INFLATE_FINAL) {
          nghttp2_hd_inflate_end_headers(c.inflater);
          break;
        }
        if (used == 0 && left == 0) break;
      }
      // "/pkg.Service/Method" gives "Method". Without a slash, rfind returns npos, adding 1 wraps
      // to 0, and the whole path is kept.
      Call call{c.blockStream, path.substr(path.rfind('/') + 1), 0, c.clientSettings};
      {
        std::lock_guard lock(mu_);
        // Counts calls over all connections from 0. The lock is released before the script runs,
        // so a test can read methods() while a long script is still sending.
        call.index = static_cast<int>(methods_.size());
        methods_.push_back(call.method);
      }
      // The script starts as soon as the headers are complete and is not given the request
      // message: DATA frames, like other types not handled above, are passed over.
      script_(c.writer, call);
    }
  }
  c.in.erase(0, at);
}

}  // namespace testing_support
