// A scriptable in-process daemon for tests: a real gRPC server of
// DaemonService on a temporary Unix socket. Each method answers through a
// handler that a test may replace; every request is recorded together with
// the deadline the client sent.
#pragma once

#include <grpcpp/server.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orv/daemon/v1/daemon.grpc.pb.h"
#include "support/temp_dir.h"

namespace testing_support {

struct Event {
  std::string type;
  std::string data;
  std::chrono::milliseconds delay{0};  // wait before sending
};

// What WatchEvents does on each new stream: send these events, then either
// keep the stream open until the client cancels or end it (OK or an error).
struct EventScript {
  std::vector<Event> events;
  enum class End { Hold, Finish, Fail } end = End::Hold;
  grpc::Status failStatus;
};

class FakeDaemon {
 public:
  // Starts serving on `socketPath` (a fresh temporary one when empty).
  explicit FakeDaemon(std::string socketPath = "");
  ~FakeDaemon();

  const std::string& socketPath() const { return socket_; }

  // Responses and handlers. Defaults: every call succeeds with an empty
  // response; GetStatus answers `status`; SetPrefs echoes the request.
  orv::daemon::v1::GetStatusResponse status;
  std::function<grpc::Status(const orv::daemon::v1::GetStatusRequest&,
                             orv::daemon::v1::GetStatusResponse*)>
      onGetStatus;
  std::function<grpc::Status(const orv::daemon::v1::SetPrefsRequest&,
                             orv::daemon::v1::SetPrefsResponse*)>
      onSetPrefs;
  std::function<grpc::Status(const orv::daemon::v1::ConfigureRequest&)> onConfigure;
  std::function<grpc::Status()> onUp, onDown, onLogout;
  std::function<grpc::Status(const orv::daemon::v1::PexaEnableRequest&)> onPexaEnable;
  std::function<grpc::Status(const orv::daemon::v1::PexaAddSourceRequest&)> onPexaAddSource;
  std::function<grpc::Status()> onPexaReindex, onPexaDisable;
  EventScript events;

  // One recorded call.
  struct Call {
    std::string method;                                 // "GetStatus", "SetPrefs", ...
    std::string request;                                // serialized request
    std::optional<std::chrono::milliseconds> deadline;  // time left when it arrived
  };
  std::vector<Call> calls() const;
  std::vector<std::string> methods() const;  // method names in call order
  // The last request of a method, parsed; nullopt when never called.
  template <class T>
  std::optional<T> lastRequest(const std::string& method) const {
    auto all = calls();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->method == method) {
        T msg;
        msg.ParseFromString(it->request);
        return msg;
      }
    }
    return std::nullopt;
  }
  void record(std::string method, const google::protobuf::Message& req, grpc::ServerContext* ctx);

  // Stops the server at once (in-flight calls are cancelled).
  void shutdown();

 private:
  class Service;
  std::string socket_;
  std::string tempDir_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  mutable std::mutex mu_;
  std::vector<Call> calls_;
};

// Checks the time limit a call arrived with: a little under `limit`, never
// noticeably more. The wire format rounds a timeout up to a few significant
// digits (to 100 ms above 10 s), so the daemon may see up to 1% more.
void expectLimit(const FakeDaemon::Call& call, std::chrono::milliseconds limit);

}  // namespace testing_support
