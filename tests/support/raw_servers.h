// Servers that misbehave on purpose, for the faults a well-behaved gRPC or
// HTTP server cannot produce: a Unix socket listener that never answers or
// answers with something other than HTTP/2, and an HTTPS server that writes
// raw bytes (a body cut short, a certificate for another name).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ssl_ctx_st;

namespace testing_support {

// A listening socket served by a thread of its own. The thread's loop polls
// stopFd() beside listenFd() and returns once stopFd() turns readable, which
// stop() makes it; stop() then waits for the thread. The owner calls stop()
// before tearing down what the loop uses; the destructor closes the socket
// and the pipe.
class ServingThread {
 public:
  ServingThread();
  ~ServingThread();
  ServingThread(const ServingThread&) = delete;
  ServingThread& operator=(const ServingThread&) = delete;

  // Takes the listening socket and starts the loop.
  void start(int listenFd, std::function<void()> loop);
  void stop();
  int listenFd() const { return listenFd_; }
  int stopFd() const { return stopPipe_[0]; }

 private:
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::thread thread_;
};

// Listens on a Unix socket, accepts every connection and reads whatever
// the client sends; what it writes back depends on the mode. Connections
// stay open until the listener is destroyed.
class RawUnixListener {
 public:
  enum class Mode {
    Silent,   // never writes a byte
    Garbage,  // writes 4 KiB of pseudo-random bytes at once
    Http1,    // answers the first bytes received with an HTTP/1.1 400 reply
  };
  RawUnixListener(std::string socketPath, Mode mode);
  ~RawUnixListener();
  RawUnixListener(const RawUnixListener&) = delete;
  RawUnixListener& operator=(const RawUnixListener&) = delete;

  const std::string& socketPath() const { return path_; }
  int connections() const { return accepted_.load(); }

 private:
  void loop();
  std::string path_;
  Mode mode_;
  std::atomic<int> accepted_{0};
  ServingThread serving_;
};

// An HTTPS server on 127.0.0.1 with a certificate whose subject alternative
// name is `altName` ("IP:127.0.0.1", "DNS:other.example"), signed by a CA of
// its own (caFile()). Each connection: read one request, write the
// raw reply scripted for its path (consumed in order, the last repeats; 404
// without a script), close the connection.
class RawTlsServer {
 public:
  explicit RawTlsServer(const std::string& altName);
  ~RawTlsServer();
  RawTlsServer(const RawTlsServer&) = delete;
  RawTlsServer& operator=(const RawTlsServer&) = delete;

  void script(const std::string& path, std::vector<std::string> rawReplies);
  int requests(const std::string& path) const;

  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::string& caFile() const;

  // A complete HTTP/1.1 reply with a JSON body.
  static std::string jsonReply(int status, const std::string& body);

 private:
  struct Pki;
  void loop();
  void serve(int fd);
  std::unique_ptr<Pki> pki_;
  ssl_ctx_st* sslCtx_ = nullptr;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, std::vector<std::string>> scripts_;
  std::map<std::string, int> served_;
  ServingThread serving_;
};

}  // namespace testing_support
