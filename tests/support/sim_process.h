// The built simulator daemon orvd-sim as a child process on a temporary
// socket, for tests that need a daemon with real behaviour (state changes
// over time, settings checks) rather than scripted answers.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "orv/daemon/v1/daemon.grpc.pb.h"

namespace testing_support {

class SimProcess {
 public:
  // Starts orvd-sim with `args` plus --socket (a fresh temporary path when
  // `socketPath` is empty) and waits up to 10 s for its ready line.
  explicit SimProcess(std::vector<std::string> args = {}, std::string socketPath = "");
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool ready() const { return ready_; }
  const std::string& socketPath() const { return socket_; }
  // The process id, for tests that kill the daemon themselves.
  pid_t pid() const { return pid_; }
  // What the process wrote to stdout up to its ready line.
  const std::string& readyOutput() const { return out_; }

  std::unique_ptr<orv::daemon::v1::DaemonService::Stub> client() const;

  // SIGTERM, then the exit status (-1 when it did not exit within 10 s or
  // was killed by a signal). Also returns what it wrote to stderr.
  int stop(std::string* stderrText = nullptr);

 private:
  std::string tempDir_;
  std::string socket_;
  std::string errFile_;
  std::string out_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace testing_support
