// orvd-sim: a simulator of the daemon for demos, benchmarks and tests.
// It serves the control protocol on a Unix socket until SIGINT or SIGTERM.
#include <fmt/core.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>

#include "cli/command.h"
#include "core/quote.h"
#include "core/syserr.h"
#include "network.h"
#include "options.h"
#include "serve/grpc_quiet.h"
#include "serve/unix_target.h"
#include "service.h"
#include "sim.h"

namespace {

// Makes room for our socket: nothing there, or a socket nobody answers on
// (left behind by a daemon that died), which is removed. Anything else is
// left alone and the start refused.
orv::Status prepareSocketPath(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    return orv::failf("socket path {} is too long (at most {} bytes)", path,
                      sizeof addr.sun_path - 1);
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return orv::fail(orv::pathError("stat", path, errno));
  }
  if (!S_ISSOCK(st.st_mode)) {
    return orv::failf("{} exists and is not a socket; refusing to replace it", path);
  }
  path.copy(addr.sun_path, path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return orv::fail(orv::pathError("socket", path, errno));
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int err = errno;
  ::close(fd);
  if (rc == 0) return orv::failf("a daemon is already listening on {}", path);
  if (err != ECONNREFUSED) return orv::fail(orv::pathError("connect", path, err));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return orv::fail(orv::pathError("remove stale socket", path, errno));
  }
  return {};
}

// Blocks the signals that stop the daemon, to be taken by sigwait. Called
// before any thread starts, so that none of the RPC layer's threads
// receives them.
sigset_t blockStopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  return stopSignals;
}

orv::Result<sim::Config> configFrom(const sim::Options& options) {
  auto now = std::chrono::system_clock::now();
  sim::Config config;
  config.state = options.state;
  config.neverRunning = options.neverRunning;
  config.noPexa = options.noPexa;
  if (!options.peersFile.empty()) {
    auto peers = sim::loadPeersFile(options.peersFile, now);
    if (!peers) return orv::fail(peers.error());
    config.peers = std::move(*peers);
  } else if (options.syntheticPeers) {
    config.peers = sim::syntheticPeers(*options.syntheticPeers, now);
  } else {
    config.peers = sim::demoPeers(now);
  }
  return config;
}

// The socket file as we made it, to be removed only if it is still ours.
class SocketFile {
 public:
  explicit SocketFile(std::string path) : path_(std::move(path)) {
    have_ = ::lstat(path_.c_str(), &made_) == 0;
  }
  void removeIfOurs() const {
    struct stat now {};
    if (have_ && ::lstat(path_.c_str(), &now) == 0 && S_ISSOCK(now.st_mode) &&
        now.st_ino == made_.st_ino && now.st_dev == made_.st_dev) {
      ::unlink(path_.c_str());
    }
  }

 private:
  std::string path_;
  struct stat made_ {};
  bool have_ = false;
};

// Serves until a stop signal comes.
orv::Status serve(const sim::Options& options) {
  sigset_t stopSignals = blockStopSignals();
  auto config = configFrom(options);
  if (!config) return orv::fail(config.error());

  std::error_code ec;
  std::string path = std::filesystem::absolute(options.socket, ec).lexically_normal().string();
  if (ec) return orv::failf("resolve {}: {}", options.socket, ec.message());
  if (auto ok = prepareSocketPath(path); !ok) return ok;

  sim::Simulator simulator(std::move(*config));
  sim::Service service(simulator, options);
  grpc::ServerBuilder builder;
  builder.AddListeningPort(orv::serve::unixTarget(path), grpc::InsecureServerCredentials());
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    return orv::failf("cannot listen on {} (does its directory exist and may we write there?)",
                      path);
  }
  SocketFile socket(path);

  std::cout << "orvd-sim listening on " << options.socket << std::endl;

  int sig = 0;
  sigwait(&stopSignals, &sig);

  service.stop();
  simulator.closeStreams();
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  server->Wait();
  server.reset();
  socket.removeIfOurs();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  orv::serve::silenceServerLogs();
  std::vector<std::string> args(argv + 1, argv + argc);
  // The command shell would answer this word with completions; the
  // simulator offers none.
  if (!args.empty() && args.front() == "__complete") {
    std::cerr << "Error: unexpected argument " << orv::quote(args.front()) << "\n";
    return 1;
  }

  sim::Options options;
  orv::cli::Command command;
  command.use = "orvd-sim";
  sim::addOptions(command, options);
  command.run = [&options](orv::cli::Command& cmd, const std::vector<std::string>& words) {
    if (options.help) {
      cmd.out() << sim::kUsage;
      return orv::Status();
    }
    if (auto ok = sim::checkOptions(options, words); !ok) return ok;
    return serve(options);
  };
  return command.execute(args, std::cout, std::cerr);
}
