// Every command's output is written whole, or the failure is reported: a
// full disk, a closed descriptor, a non-blocking pipe with a slow reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_daemon.h"
#include "support/prerequisites.h"
#include "support/run.h"
#include "support/test_controller.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeDaemon;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TestController;
namespace pb = orv::daemon::v1;

// orvctl with its standard output redirected by the shell (`redirect`).
RunResult orvctlRedirected(const std::string& redirect, const std::vector<std::string>& args,
                           RunOptions options = {}) {
  // Inside sh -c the first word after the script becomes $0 and the rest "$@", so the program and
  // its arguments arrive unsplit whatever characters they hold; only redirect is read as shell
  // text. With exec the shell is replaced, so the exit status and the stderr text come from the
  // command itself.
  std::vector<std::string> shArgs = {"-c", "exec \"$0\" \"$@\" " + redirect};
  for (const auto& word : testing_support::targetCommand(ORVCTL_BIN)) shArgs.push_back(word);
  shArgs.insert(shArgs.end(), args.begin(), args.end());
  options.env.emplace("PATH", "/usr/bin:/bin");
  return testing_support::run("/bin/sh", shArgs, options);
}

void addPeers(pb::GetStatusResponse& s, int n) {
  s.set_state("Running");
  for (int i = 0; i < n; ++i) {
    auto* p = s.add_peers();
    p->set_host_name("peer-" + std::to_string(i));
    p->set_dns_name("peer-" + std::to_string(i) + ".example.net.");
    p->add_addrs("100.64." + std::to_string(i / 250 + 1) + "." + std::to_string(i % 250 + 1));
    p->set_online(true);
  }
}

TEST(StdoutE2e, FullDiskFailsEveryCommand) {
  FakeDaemon daemon;
  addPeers(daemon.status, 3);
  // The up command waits for Running on the event stream. With the event scripted, a failure of
  // that command comes from its output and not from the wait.
  daemon.events = testing_support::EventScript{{{"state", R"({"state":"Running"})"}}};
  const std::string sock = daemon.socketPath();
  const std::vector<std::vector<std::string>> commands = {
      {"--version"},
      {"--help"},
      {"completion", "bash"},
      {"--socket", sock, "status"},
      {"--socket", sock, "up"},
      {"--socket", sock, "down"},
      {"--socket", sock, "set", "--hostname", "h"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args.back());
    // On Linux /dev/full accepts the open and fails each write with ENOSPC, so the error can only
    // surface when output is written or flushed. A command that ignores that result would exit 0
    // here.
    auto r = orvctlRedirected(">/dev/full", args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error: write /dev/stdout: No space left on device\n");
  }
}

TEST(StdoutE2e, ClosedStdoutIsAWriteError) {
  FakeDaemon daemon;
  addPeers(daemon.status, 3);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"},
        std::vector<std::string>{"--socket", daemon.socketPath(), "status"},
        std::vector<std::string>{"--socket", daemon.socketPath(), "down"}}) {
    SCOPED_TRACE(args.back());
    // With descriptor 1 closed, the next file or socket the process opens could be given number 1.
    // Expecting EBADF from status and down as well, which both connect to the daemon, rules out
    // that their output lands in such a descriptor.
    auto r = orvctlRedirected(">&-", args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error: write /dev/stdout: Bad file descriptor\n");
  }
  // The call itself went through: only the output was lost.
  EXPECT_EQ(daemon.calls().size(), 2u);
}

TEST(StdoutE2e, PromptThatCannotBeWrittenEndsTheSignIn) {
  ORV_SKIP_IF_MISSING(testing_support::loopbackMissing());
  TestController ctl;
  ctl.script(testing_support::kCodePath,
             {TestController::Reply{200, testing_support::deviceCodeReply("dc-secret")}});
  // The token endpoint keeps answering that authorization is pending, so the sign-in has no
  // success to end on. What ends it early is the prompt that could not be written. The 50 replies
  // are shared by the runs for both formats.
  ctl.script(testing_support::kTokenPath,
             std::vector<TestController::Reply>(
                 50, TestController::Reply{400, R"({"error":"authorization_pending"})"}));
  FakeDaemon daemon;
  RunOptions o;
  o.timeout = 30s;
  testing_support::setLoginEnvironment(o);
  for (const std::string format : {"json", "text"}) {
    SCOPED_TRACE(format);
    auto r = orvctlRedirected(">/dev/full",
                              {"--socket", daemon.socketPath(), "login", "-f", format,
                               "--login-endpoint", ctl.hostPort()},
                              o);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error: write /dev/stdout: No space left on device\n");
    // The bound is well below the 30 s run limit, so a command that went on polling after the
    // failed prompt is told apart from one that stopped at once.
    EXPECT_LT(r.elapsed, 5s);
  }
  // Checked after both formats: the sign-in stops before anything is sent to the daemon.
  EXPECT_TRUE(daemon.calls().empty());
}

// The error line leaves in one write(2), so that it cannot interleave with
// what other processes write to the same stderr. A datagram socket as stderr
// keeps each write a packet of its own.
TEST(StdoutE2e, ErrorLineIsOneWrite) {
  testing_support::expectBinaryRunAllowed();
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--socket", "/nonexistent/orvd.sock", "status"},
       "Error: daemon socket /nonexistent/orvd.sock not found \u2014 is orvd running?\n"},
      // The parser's error, followed by lines of its own.
      {{"stauts"}, "Error: unknown command \"stauts\" for \"orvctl\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    int sv[2];
    // SOCK_SEQPACKET keeps packet boundaries and also reports the end of the connection, which the
    // read loop below relies on. SOCK_CLOEXEC closes both original descriptors at exec; the copy
    // that dup2 makes as stderr does not inherit the flag and survives.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    auto argv = testing_support::targetCommand(ORVCTL_BIN);
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::vector<char*> cargv;
    // The pointers refer to the strings inside argv, so argv must stay unchanged until exec.
    // Building the array before fork leaves the child with nothing but plain system calls.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int devNull = ::open("/dev/null", O_RDWR);
      ::dup2(devNull, STDIN_FILENO);
      ::dup2(devNull, STDOUT_FILENO);
      ::dup2(sv[1], STDERR_FILENO);
      ::execv(cargv[0], cargv.data());
      ::_exit(127);
    }
    ::close(sv[1]);
    std::vector<std::string> writes;
    char buf[4096];
    // Each recv returns one packet, so each element of writes is one write of the child. The loop
    // ends when recv returns 0, which needs every copy of the sending end closed; that is why the
    // parent gives up sv[1] first, as otherwise it would block here for good.
    for (ssize_t n; (n = ::recv(sv[0], buf, sizeof buf, 0)) > 0;) writes.emplace_back(buf, n);
    ::close(sv[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A failed exec leaves with 127, so 1 also shows that the binary really ran.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    ASSERT_FALSE(writes.empty());
    // Only the first packet is compared, because the parser's error is followed by further writes.
    // Had the line been sent in pieces, the first packet would be shorter than c.line.
    EXPECT_EQ(writes.front(), c.line);
  }
}

TEST(StdoutE2e, NonBlockingPipeWithASlowReaderGetsEverything) {
  FakeDaemon daemon;
  addPeers(daemon.status, 4000);
  // An ordinary run supplies the expected text. Its size is checked to exceed 128 KiB, twice the
  // usual 64 KiB capacity of a Linux pipe, so the second run has to meet a full pipe.
  auto whole = testing_support::orvctl({"--socket", daemon.socketPath(), "status"});
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  ASSERT_GT(whole.out.size(), 2u * 65536);

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // O_NONBLOCK belongs to the open file description, so it also holds for the copy the child
  // receives as stdout. O_CLOEXEC belongs to the single descriptor, so that copy stays open across
  // exec while the originals close.
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    auto argv = testing_support::targetCommand(ORVCTL_BIN);
    argv.insert(argv.end(), {"--socket", daemon.socketPath(), "status"});
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  std::this_thread::sleep_for(300ms);  // the pipe fills up first
  // A result of 0 means that the last writing end is closed, which happens when the child exits,
  // since the parent has closed its own copy. A child that gave up on EAGAIN would end the loop
  // early and leave got too short.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got.append(buf, static_cast<size_t>(n));
    // At most 4096 bytes are taken per pause, so more than 128 KiB needs over 32 rounds and the
    // writer meets a full pipe again and again, not just once.
    std::this_thread::sleep_for(1ms);
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(got.size(), whole.out.size());
  // Compared as a bool so that a mismatch does not print two texts of more than 128 KiB each; the
  // size check above already hints at how much was lost.
  EXPECT_TRUE(got == whole.out);
}

}  // namespace
