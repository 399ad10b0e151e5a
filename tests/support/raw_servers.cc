/*
 * Servers whose replies a test dictates. The Unix listener and the TLS server each own a
 * ServingThread, which runs their poll loop and ends it through a pipe; the gRPC server leaves
 * threads to the library and answers each call with a reactor that plays a scripted reply. Scripts
 * and counts are shared between the test's thread and the serving ones under a mutex. Setup
 * failures throw from the constructors, while a failure on one connection ends that connection
 * only. Destructors stop the serving side before they release what it uses.
 */
#include "support/raw_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

#include "serve/unix_target.h"
#include "support/fake_daemon.h"
#include "support/grpc_library.h"
#include "support/test_pki.h"

namespace testing_support {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("raw server: ") + what);
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed peer
// into an error instead of a SIGPIPE that would kill the test process; the rest is then dropped.
void writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

// --- ServingThread.

ServingThread::ServingThread() { check(::pipe2(stopPipe_, O_CLOEXEC) == 0, "pipe"); }

// The thread is joined before the descriptors close, so the loop cannot poll a number that has
// been closed or reused.
ServingThread::~ServingThread() {
  stop();
  if (listenFd_ >= 0) ::close(listenFd_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
}

// Takes ownership of listenFd. It is stored before the thread starts, so the loop can read it
// without a lock.
void ServingThread::start(int listenFd, std::function<void()> loop) {
  listenFd_ = listenFd;
  thread_ = std::thread(std::move(loop));
}

// A second call does nothing, as the thread is no longer joinable. The loops never read the byte,
// so the pipe stays readable until they notice it. Not for use on the serving thread, which cannot
// join itself.
void ServingThread::stop() {
  if (!thread_.joinable()) return;
  (void)!::write(stopPipe_[1], "x", 1);
  thread_.join();
}

// --- RawUnixListener.

int listenOnUnixSocket(const std::string& path, int backlog) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(fd >= 0, "socket");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, to leave room for the terminating NUL copied below: on Linux, with 108 bytes, a
  // path may have at most 107.
  check(path.size() < sizeof addr.sun_path, "socket path too long");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  // bind creates the socket file and fails if one is there, hence the unlink before it.
  check(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
  check(::listen(fd, backlog) == 0, "listen");
  return fd;
}

RawUnixListener::RawUnixListener(std::string socketPath, Mode mode)
    : path_(std::move(socketPath)), mode_(mode) {
  if (mode_ == Mode::Full) {
    // A backlog of 0 holds one waiting connection: one made here fills it.
    const int fd = listenOnUnixSocket(path_, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The length was checked in listenOnUnixSocket.
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    queued_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    check(::connect(queued_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "connect");
    // Nobody accepts: the empty loop returns at once, and serving_ just keeps the listening
    // descriptor open.
    serving_.start(fd, [] {});
    return;
  }
  serving_.start(listenOnUnixSocket(path_, 16), [this] { loop(); });
}

RawUnixListener::~RawUnixListener() {
  serving_.stop();
  if (queued_ >= 0) ::close(queued_);
  ::unlink(path_.c_str());
}

void RawUnixListener::loop() {
  // Slots 0 and 1 are the stop pipe and the listener; connections follow from 2. `answered` runs
  // parallel to fds, so both grow together and no slot is removed.
  std::vector<pollfd> fds = {{serving_.stopFd(), POLLIN, 0}, {serving_.listenFd(), POLLIN, 0}};
  std::vector<bool> answered = {true, true};
  // The fixed seed makes the noise the same in every run.
  std::mt19937 rng(12345);
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) break;
    if (fds[1].revents & POLLIN) {
      int c = ::accept4(serving_.listenFd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        ++accepted_;
        if (mode_ == Mode::Garbage) {
          std::string noise(4096, '\0');
          for (auto& ch : noise) ch = static_cast<char>(rng());
          writeAll(c, noise);
        }
        fds.push_back({c, POLLIN, 0});
        // Only Http1 connections start unanswered; in the other modes what the client sends is
        // read and dropped.
        answered.push_back(mode_ != Mode::Http1);
      }
    }
    // A connection added just above has revents 0 and waits for the next poll.
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;  // poll ignores negative descriptors
        continue;
      }
      if (!answered[i]) {
        answered[i] = true;
        writeAll(fds[i].fd,
                 "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\n"
                 "Content-Length: 11\r\nConnection: close\r\n\r\nBad Request");
      }
    }
  }
  for (size_t i = 2; i < fds.size(); ++i) {
    if (fds[i].fd >= 0) ::close(fds[i].fd);
  }
}

// --- RawTlsServer.

struct RawTlsServer::Pki {
  explicit Pki(const std::string& altName) : files(altName) {}
  TestPki files;
};

RawTlsServer::RawTlsServer(const std::string& altName) : pki_(std::make_unique<Pki>(altName)) {
  sslCtx_ = SSL_CTX_new(TLS_server_method());
  check(sslCtx_ != nullptr, "SSL_CTX_new");
  check(
      SSL_CTX_use_certificate_file(sslCtx_, pki_->files.certFile().c_str(), SSL_FILETYPE_PEM) == 1,
      "use certificate");
  check(SSL_CTX_use_PrivateKey_file(sslCtx_, pki_->files.keyFile().c_str(), SSL_FILETYPE_PEM) == 1,
        "use key");

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(fd >= 0, "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // Bound with port 0, the socket got a free port from the kernel, read back by getsockname.
  port_ = ntohs(addr.sin_port);
  check(::listen(fd, 16) == 0, "listen");
  serving_.start(fd, [this] { loop(); });
}

RawTlsServer::~RawTlsServer() {
  serving_.stop();
  SSL_CTX_free(sslCtx_);
}

const std::string& RawTlsServer::caFile() const { return pki_->files.caFile(); }

// Also resets the count, so the next request for the path gets the first reply.
void RawTlsServer::script(const std::string& path, std::vector<std::string> rawReplies) {
  std::lock_guard lock(mu_);
  scripts_[path] = std::move(rawReplies);
  served_[path] = 0;
}

int RawTlsServer::requests(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = served_.find(path);
  return it == served_.end() ? 0 : it->second;
}

std::string RawTlsServer::jsonReply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) +
         " Reply\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Serves one connection at a time: other clients wait in the backlog, and stop() waits for the
// current one to finish.
void RawTlsServer::loop() {
  for (;;) {
    pollfd fds[2] = {{serving_.stopFd(), POLLIN, 0}, {serving_.listenFd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents != 0) return;
    int c = ::accept4(serving_.listenFd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // A client that stops talking must not hold the server up for long.
    timeval tv{5, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    serve(c);
    ::close(c);
  }
}

void RawTlsServer::serve(int fd) {
  SSL* ssl = SSL_new(sslCtx_);
  if (ssl == nullptr) return;
  // The SSL object does not own the descriptor; loop() closes it after serve returns.
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {  // e.g. the client refused the certificate
    // OpenSSL's error queue belongs to the thread, which goes on to other connections; entries
    // left here could be taken for theirs.
    ERR_clear_error();
    SSL_free(ssl);
    return;
  }
  // One request: the header, then as much body as Content-Length says.
  std::string req;
  size_t headerEnd = std::string::npos;
  size_t want = 0;
  char buf[4096];
  for (;;) {
    if (headerEnd == std::string::npos) {
      // Searched in everything received so far, so a blank line split between two reads is found.
      headerEnd = req.find("\r\n\r\n");
      if (headerEnd != std::string::npos) {
        std::string head = req.substr(0, headerEnd);
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        auto cl = head.find("content-length:");
        size_t bodyLen = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 15));
        // With the blank line at offset 100 and "Content-Length: 20", want is 100 + 4 + 20 = 124.
        want = headerEnd + 4 + bodyLen;
      }
    }
    // Tested before each read: once the request is complete the client waits for its reply, and
    // another read would only block.
    if (headerEnd != std::string::npos && req.size() >= want) break;
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) {
      ERR_clear_error();
      SSL_free(ssl);
      return;
    }
    req.append(buf, static_cast<size_t>(n));
  }
  // "POST /path HTTP/1.1"
  auto sp1 = req.find(' ');
  // For "POST /token HTTP/1.1" the spaces are at 4 and 11, which gives the 6 characters "/token".
  auto sp2 = req.find(' ', sp1 + 1);
  std::string path = req.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  {
    std::lock_guard lock(mu_);
    auto it = scripts_.find(path);
    int& n = served_[path];
    if (it != scripts_.end() && !it->second.empty()) {
      // The last reply repeats: with two scripted, requests get replies 0, 1, 1, 1 and so on. A
      // path with no replies keeps the 404.
      reply = it->second[std::min<size_t>(static_cast<size_t>(n), it->second.size() - 1)];
    }
    // Counted before the reply is written, so a test that has the reply sees it in requests().
    ++n;
  }
  size_t done = 0;
  while (done < reply.size()) {
    int n = SSL_write(ssl, reply.data() + done, static_cast<int>(reply.size() - done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Sends close_notify, so the client sees a proper end of the stream; the peer's own is not
  // awaited.
  SSL_shutdown(ssl);
  ERR_clear_error();
  SSL_free(ssl);
}

// --- ScriptedGrpcServer.

class ScriptedGrpcServer::Reactor : public grpc::ServerGenericBidiReactor {
 public:
  // The reply is copied when the call arrives, so a later script() does not change it.
  // "/pkg.Service/Down" is looked up as "Down".
  Reactor(ScriptedGrpcServer* server, grpc::GenericCallbackServerContext* ctx) {
    const std::string& path = ctx->method();
    reply_ = server->replyFor(path.substr(path.rfind('/') + 1));
    StartRead(&request_);
  }

  void OnReadDone(bool) override {
    // One request message per call; the reply does not wait for the rest.
    if (started_) return;
    started_ = true;
    {
      // A cancelled call (the client gone, the server shutting down) ends
      // the delay.
      std::unique_lock lock(mu_);
      // The predicate also catches a cancellation that came before the wait began.
      woken_.wait_for(lock, reply_.delay, [this] { return cancelled_; });
    }
    // Called with mu_ released, because next() locks it again when the reply holds.
    next();
  }
  void OnWriteDone(bool ok) override {
    if (!ok) return Finish(grpc::Status::CANCELLED);
    next();
  }
  void OnCancel() override {
    // The client may go before or after the reply reaches its hold.
    std::lock_guard lock(mu_);
    cancelled_ = true;
    woken_.notify_all();
    // Finish must be called once per call. When the reply is not holding, next() or OnWriteDone
    // makes that call instead.
    if (holding_) Finish(grpc::Status::CANCELLED);
    holding_ = false;
  }
  // gRPC calls this last, after the other callbacks, so the reactor made with new in CreateReactor
  // can go.
  void OnDone() override { delete this; }

 private:
  // Takes one step: the next message, the hold or the final status. gRPC allows one write at a
  // time, so OnWriteDone calls this again after each.
  void next() {
    if (sent_ < reply_.messages.size()) {
      grpc::Slice slice(reply_.messages[sent_++]);
      // A member, since the buffer must live until OnWriteDone.
      out_ = grpc::ByteBuffer(&slice, 1);
      StartWrite(&out_);
    } else if (reply_.hold) {
      std::lock_guard lock(mu_);
      if (cancelled_) {
        Finish(grpc::Status::CANCELLED);
      } else {
        holding_ = true;
      }
    } else {
      Finish(reply_.status);
    }
  }

  Reply reply_;
  grpc::ByteBuffer request_, out_;
  size_t sent_ = 0;
  bool started_ = false;
  std::mutex mu_;
  std::condition_variable woken_;
  bool holding_ = false, cancelled_ = false;
};

class ScriptedGrpcServer::Service : public grpc::CallbackGenericService {
 public:
  explicit Service(ScriptedGrpcServer* server) : server_(server) {}
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    return new Reactor(server_, ctx);
  }

 private:
  ScriptedGrpcServer* server_;
};

ScriptedGrpcServer::ScriptedGrpcServer(std::string socketPath,
                                       std::chrono::milliseconds maxConnectionAge)
    : path_(std::move(socketPath)) {
  openGrpcLibrary();
  grpc::ServerBuilder builder;
  builder.AddListeningPort(orv::serve::unixTarget(path_), grpc::InsecureServerCredentials());
  // Zero leaves gRPC's default age. Past a set age, calls still running get the 30 s grace before
  // the connection is closed.
  if (maxConnectionAge.count() > 0) {
    builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_AGE_MS,
                               static_cast<int>(maxConnectionAge.count()));
    builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_AGE_GRACE_MS, 30000);
  }
  // The builder keeps only a pointer, so service_ must outlive the server.
  service_ = std::make_unique<Service>(this);
  builder.RegisterCallbackGenericService(service_.get());
  server_ = builder.BuildAndStart();
  check(server_ != nullptr, "gRPC server did not start");
}

ScriptedGrpcServer::~ScriptedGrpcServer() {
  // A deadline of now cancels running calls; without it, a held reply would keep the shutdown
  // waiting.
  server_->Shutdown(std::chrono::system_clock::now());
  server_->Wait();
  ::unlink(path_.c_str());
}

void ScriptedGrpcServer::script(const std::string& method, Reply reply) {
  std::lock_guard lock(mu_);
  scripts_[method] = std::move(reply);
}

ScriptedGrpcServer::Reply ScriptedGrpcServer::replyFor(const std::string& method) {
  std::lock_guard lock(mu_);
  methods_.push_back(method);
  auto it = scripts_.find(method);
  if (it != scripts_.end()) return it->second;
  // An unscripted method gets one empty message, which protobuf parses as a message with its
  // fields at their defaults.
  return Reply{{std::string()}};
}

std::vector<std::string> ScriptedGrpcServer::methods() const {
  std::lock_guard lock(mu_);
  return methods_;
}

}  // namespace testing_support
