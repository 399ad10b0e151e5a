// Servers that misbehave on purpose, for the faults a well-behaved gRPC or
// HTTP server cannot produce: a Unix socket listener that never answers,
// never accepts or answers with something other than HTTP/2; a gRPC server
// that answers with scripted raw message bytes; and an HTTPS server that
// writes raw bytes (a body cut short, a certificate for another name).
#pragma once

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ssl_ctx_st;

namespace testing_support {

// A Unix socket bound at `path` (whatever was there removed) and listening
// with `backlog`; throws when it cannot be made.
int listenOnUnixSocket(const std::string& path, int backlog);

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
    Full,     // never accepts, its accept queue already full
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
  int queued_ = -1;  // Full: the connection that fills the queue
  ServingThread serving_;
};

// A gRPC C++ server on a Unix socket that answers each method (by name)
// with the raw message bytes scripted for it, whatever their type, then its
// status; a method without a script answers one empty message and OK.
class ScriptedGrpcServer {
 public:
  struct Reply {
    std::vector<std::string> messages;  // sent in order
    grpc::Status status = grpc::Status::OK;
    std::chrono::milliseconds delay{0};  // before the first message
    bool hold = false;  // after the messages, keep the call open until the client ends it
  };
  // With a maximum connection age, the server closes each connection
  // gracefully (GOAWAY) once it is that old, letting calls in flight finish.
  explicit ScriptedGrpcServer(std::string socketPath,
                              std::chrono::milliseconds maxConnectionAge = {});
  ~ScriptedGrpcServer();
  ScriptedGrpcServer(const ScriptedGrpcServer&) = delete;
  ScriptedGrpcServer& operator=(const ScriptedGrpcServer&) = delete;

  void script(const std::string& method, Reply reply);
  const std::string& socketPath() const { return path_; }
  std::vector<std::string> methods() const;  // method names in call order

 private:
  class Reactor;
  class Service;
  Reply replyFor(const std::string& method);
  std::string path_;
  mutable std::mutex mu_;
  std::map<std::string, Reply> scripts_;
  std::vector<std::string> methods_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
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
