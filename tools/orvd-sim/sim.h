// The simulated daemon: sign-in and connection state, settings, the peers
// of the network, the document index integration, and the event streams
// that report changes.
#pragma once

#include <grpcpp/support/status.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "network.h"
#include "orv/daemon/v1/daemon.pb.h"

namespace sim {

using Clock = std::chrono::steady_clock;

// One event of WatchEvents: a type and a JSON object.
struct Event {
  std::string type;
  std::string data;
};

// The queue of one open WatchEvents stream.
class Subscription {
 public:
  void push(Event ev);
  void close();
  // The next event, waiting at most `wait`; nullopt when none came.
  std::optional<Event> next(std::chrono::milliseconds wait);
  bool closed() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> queue_;
  bool closed_ = false;
};

// Runs callbacks after a delay on one thread of its own.
class Scheduler {
 public:
  Scheduler();
  ~Scheduler();
  void after(std::chrono::milliseconds delay, std::function<void()> fn);
  void stop();

 private:
  void loop();
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

struct Config {
  std::string state = "NeedsLogin";
  Peers peers;  // peers[0] is this node
  bool neverRunning = false;
  bool noPexa = false;
  // How long the simulated work takes.
  std::chrono::milliseconds signInDelay{150};
  std::chrono::milliseconds startDelay{300};
};

class Simulator {
 public:
  explicit Simulator(Config config);
  ~Simulator();

  // The GetStatus answer, encoded for the wire in pieces sent one after
  // the other.
  std::vector<std::shared_ptr<const std::string>> statusPieces();
  grpc::Status configure(const orv::daemon::v1::ConfigureRequest& req);
  grpc::Status up();
  grpc::Status down();
  grpc::Status login(orv::daemon::v1::LoginResponse* out);
  grpc::Status logout();
  grpc::Status setPrefs(const orv::daemon::v1::SetPrefsRequest& req,
                        orv::daemon::v1::SetPrefsResponse* out);
  grpc::Status pexaEnable(const orv::daemon::v1::PexaEnableRequest& req);
  grpc::Status pexaDisable();
  grpc::Status pexaAddSource(const orv::daemon::v1::PexaAddSourceRequest& req);
  grpc::Status pexaReindex();

  // A new event stream, already holding the current state (and, once
  // signed in, an empty "auth_url").
  std::shared_ptr<Subscription> subscribe();
  void unsubscribe(const std::shared_ptr<Subscription>& sub);
  // Ends every stream; used when the daemon stops.
  void closeStreams();

 private:
  struct Prefs {
    std::vector<std::string> advertiseRoutes;
    std::vector<std::string> primaryRoutes;
    bool acceptRoutes = false;
    bool advertiseExitNode = false;
    std::string exitNodeId;
    std::string exitNodeHostName;
    std::string dnsMode = "auto";
    std::vector<orv::daemon::v1::PortForwardRule> portForwards;
    std::string hostname;
  };
  struct IndexRun {
    Clock::time_point start;
    std::chrono::system_clock::time_point wallStart;
    int total = 0;
    std::string error;
  };
  struct PexaState {
    bool enabled = false;
    bool reachable = false;
    bool ready = false;
    bool mcpListening = false;
    std::string socket = "/run/orvpexa/orvpexa.sock";
    std::string endpoint;
    int docs = 0;
    int chunks = 0;
    int indexedFiles = 0;
    int totalFiles = 0;
    std::optional<IndexRun> run;
    std::string lastIndexedAt;
    std::string lastIndexError;
    std::vector<std::string> sources;
  };

  bool signedInLocked() const;
  void setStateLocked(const std::string& state);
  void emitLocked(const std::string& type, const std::string& data);
  void scheduleLocked(std::chrono::milliseconds delay, std::function<void()> fn);
  // Starting now, Running a moment later (never with --never-running).
  void startLocked();
  void startIndexingLocked();
  void settleIndexingLocked(Clock::time_point now);
  const orv::daemon::v1::Peer* peerByStableId(const std::string& id) const;
  // Everything of GetStatus but the other peers of the network.
  void statusHeadLocked(orv::daemon::v1::GetStatusResponse* out);
  void selfPeerLocked(orv::daemon::v1::Peer* self) const;
  void prefsLocked(orv::daemon::v1::Prefs* prefs) const;
  void pexaLocked(orv::daemon::v1::Pexa* pexa);
  // Parts of SetPrefs: each checks its values and stores them in `next`.
  static grpc::Status setRoutes(const orv::daemon::v1::AdvertiseRoutes& routes, Prefs& next);
  grpc::Status setExitNodeLocked(const std::string& id, Prefs& next) const;
  static grpc::Status setPortForwards(const orv::daemon::v1::PortForwardRules& rules, Prefs& next);
  // The other peers of the network as encoded "peers" entries.
  std::shared_ptr<const std::string> networkBytesLocked();

  Config config_;
  std::mutex mu_;
  std::string state_;
  bool wantRunning_ = false;
  // Pending transitions run only while their generation is current: a later
  // call that changes the same thing makes them stale.
  uint64_t signInGen_ = 0;  // Configure, Logout
  uint64_t runGen_ = 0;     // Up, Down, Logout, sign-in
  std::string loginName_;
  std::string controllerUrl_;
  std::string pendingAuthUrl_;
  Prefs prefs_;
  PexaState pexa_;
  std::set<std::shared_ptr<Subscription>> subs_;
  // The network's peers change only with the chosen exit node, so they are
  // encoded once per exit node: with thousands of peers, copying and
  // encoding each of them on every call would dominate the answer.
  struct NetworkCache {
    std::string exitNodeId;
    std::shared_ptr<const std::string> bytes;
  };
  std::optional<NetworkCache> network_;
  Scheduler scheduler_;  // last: stopped before the rest goes away
};

}  // namespace sim
