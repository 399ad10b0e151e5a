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
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "core/syserr.h"
#include "network.h"
#include "options.h"
#include "rpc/channel.h"
#include "service.h"
#include "sim.h"

namespace {

int failWith(const orv::Error& e) {
  std::fprintf(stderr, "Error: %s\n", e.message().c_str());
  return 1;
}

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

}  // namespace

int main(int argc, char** argv) {
  orv::rpc::silenceLibraryLogs();

  auto options = sim::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) return failWith(options.error());
  if (options->help) {
    std::fputs(sim::kUsage, stdout);
    return 0;
  }

  // Signals are taken by sigwait below; block them before any thread starts
  // so that none of the RPC layer's threads receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  auto now = std::chrono::system_clock::now();
  sim::Config config;
  config.state = options->state;
  config.neverRunning = options->neverRunning;
  config.noPexa = options->noPexa;
  if (!options->peersFile.empty()) {
    auto peers = sim::loadPeersFile(options->peersFile, now);
    if (!peers) return failWith(peers.error());
    config.peers = std::move(*peers);
  } else if (options->syntheticPeers) {
    config.peers = sim::syntheticPeers(*options->syntheticPeers, now);
  } else {
    config.peers = sim::demoPeers(now);
  }

  std::error_code ec;
  std::string path = std::filesystem::absolute(options->socket, ec).lexically_normal().string();
  if (ec) return failWith(orv::Error(fmt::format("resolve {}: {}", options->socket, ec.message())));
  if (auto ok = prepareSocketPath(path); !ok) return failWith(ok.error());

  sim::Simulator simulator(std::move(config));
  sim::Service service(simulator, *options);
  grpc::ServerBuilder builder;
  builder.AddListeningPort(orv::rpc::unixTarget(path), grpc::InsecureServerCredentials());
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    return failWith(orv::Error(fmt::format(
        "cannot listen on {} (does its directory exist and may we write there?)", path)));
  }
  struct stat ours {};
  bool haveOurs = ::lstat(path.c_str(), &ours) == 0;

  std::cout << "orvd-sim listening on " << options->socket << std::endl;

  int sig = 0;
  sigwait(&stopSignals, &sig);

  service.stop();
  simulator.closeStreams();
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  server->Wait();
  server.reset();

  // Remove the socket only if it is still the one we made.
  struct stat now_st {};
  if (haveOurs && ::lstat(path.c_str(), &now_st) == 0 && S_ISSOCK(now_st.st_mode) &&
      now_st.st_ino == ours.st_ino && now_st.st_dev == ours.st_dev) {
    ::unlink(path.c_str());
  }
  return 0;
}
