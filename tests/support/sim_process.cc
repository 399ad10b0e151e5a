/*
 * Runs the simulator as a child process from construction until stop() or the destructor ends it.
 * The constructor reads its stdout through a pipe up to the first line feed, while stderr goes to
 * a file in the temporary directory, where stop() can read it back. That directory must outlive
 * the process, so the destructor stops the child before removing it.
 */
#include "support/sim_process.h"

#include <fcntl.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "serve/unix_target.h"
#include "support/grpc_library.h"
#include "support/run.h"

namespace testing_support {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

SimProcess::SimProcess(std::vector<std::string> args, std::string socketPath) {
  std::string tmpl = (fs::temp_directory_path() / "orvsim.XXXXXX").string();
  if (char* made = mkdtemp(tmpl.data())) tempDir_ = made;
  socket_ = socketPath.empty() ? tempDir_ + "/orvd.sock" : socketPath;
  errFile_ = tempDir_ + "/stderr";

  testing_support::expectBinaryRunAllowed();
  std::vector<std::string> argv = targetCommand(ORVD_SIM_BIN);
  argv.insert(argv.end(), {"--socket", socket_});
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  int outPipe[2];
  // Leaving here keeps pid_ at -1 and ready_ false, so stop() has no process to signal.
  if (pipe2(outPipe, O_CLOEXEC) != 0) return;
  int errFd = open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(outPipe[1], 1);
    if (errFd >= 0) dup2(errFd, 2);
    // execv does not search PATH, so the first word of the command has to be a path.
    execv(cargv[0], cargv.data());
    _exit(127);
  }
  // With the parent's write end closed, a child that dies early ends the read below at once
  // instead of using up the 10 seconds.
  close(outPipe[1]);
  if (errFd >= 0) close(errFd);

  // Wait for the ready line.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline && out_.find('\n') == std::string::npos) {
    pollfd pfd{outPipe[0], POLLIN, 0};
    // The short wait brings control back to the deadline check about every 100 ms while the child
    // is silent.
    if (poll(&pfd, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = read(outPipe[0], buf, sizeof buf);
    if (n <= 0) break;
    out_.append(buf, static_cast<size_t>(n));
  }
  close(outPipe[0]);
  ready_ = out_.find("listening") != std::string::npos;
}

SimProcess::~SimProcess() {
  stop();
  std::error_code ec;
  if (!tempDir_.empty()) fs::remove_all(tempDir_, ec);
}

std::unique_ptr<orv::daemon::v1::DaemonService::Stub> SimProcess::client() const {
  // A client of the full protocol through gRPC's own resolver, as any other
  // client of the simulator would connect.
  openGrpcLibrary();
  return orv::daemon::v1::DaemonService::NewStub(
      grpc::CreateChannel(orv::serve::unixTarget(socket_), grpc::InsecureChannelCredentials()));
}

int SimProcess::stop(std::string* stderrText) {
  int code = -1;
  // A second call, such as the destructor's, finds pid_ at -1 and returns -1. The test also keeps
  // kill from being given -1, which would signal every process it may.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    pid_t got = 0;
    while ((got = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (got == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    } else if (got == pid_ && WIFEXITED(status)) {
      code = WEXITSTATUS(status);
    }
    pid_ = -1;
  }
  if (stderrText != nullptr) {
    std::ifstream in(errFile_);
    std::stringstream buf;
    buf << in.rdbuf();
    *stderrText = buf.str();
  }
  return code;
}

}  // namespace testing_support
