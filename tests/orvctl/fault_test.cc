// Faults around the built binary: daemons that die, hang or speak something
// other than gRPC, a socket the user may not open, a reply over the RPC
// layer's size limit, controllers that misbehave during sign-in, and output
// pipes closed early. Each fault must end the command within its time limit
// with exactly one "Error:" line, or, for a closed pipe, quietly.
#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "support/fake_daemon.h"
#include "support/frame_daemon.h"
#include "support/raw_servers.h"
#include "support/run.h"
#include "support/sign_in_test.h"
#include "support/sim_process.h"
#include "support/test_controller.h"

namespace {

using namespace std::chrono_literals;
using testing_support::failedWithOneCleanLine;
using testing_support::FakeDaemon;
using testing_support::FrameDaemon;
using testing_support::FrameWriter;
using testing_support::orvctl;
using testing_support::RawTlsServer;
using testing_support::RawUnixListener;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScriptedGrpcServer;
using testing_support::SimProcess;
using testing_support::TempDir;
using testing_support::TestController;
namespace pb = orv::daemon::v1;

// Exit status 1, nothing on stdout unless given, and one "Error:" line
// that starts with `prefix`.
void expectError(const RunResult& r, const std::string& prefix, const std::string& out = "") {
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out, out);
  EXPECT_TRUE(r.err.starts_with(prefix)) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// --- The daemon goes away.

TEST(DaemonFaultsE2e, KilledDuringACall) {
  SimProcess sim({"--state", "Running", "--delay", "GetStatus=5000"});
  ASSERT_TRUE(sim.ready());
  std::thread killer([&] {
    std::this_thread::sleep_for(700ms);
    ::kill(sim.pid(), SIGKILL);
  });
  auto r = orvctl({"--socket", sim.socketPath(), "status"});
  killer.join();
  expectError(r, "Error: rpc error: code = Unavailable desc = ");
  // The end of the connection ends the call, not the 5-second limit.
  EXPECT_LT(r.elapsed, 4s);
}

TEST(DaemonFaultsE2e, KilledWhileUpWaitsForRunning) {
  SimProcess sim({"--state", "Stopped", "--never-running"});
  ASSERT_TRUE(sim.ready());
  std::thread killer([&] {
    std::this_thread::sleep_for(2s);
    ::kill(sim.pid(), SIGKILL);
  });
  auto r = orvctl({"--socket", sim.socketPath(), "up"});
  killer.join();
  expectError(
      r, "Error: event stream closed: rpc error: code = Unavailable desc = ", "Connecting...\n");
  EXPECT_LT(r.elapsed, 10s);
}

// --- Something listens but never answers: the command's own limit ends it.

TEST(DaemonFaultsE2e, NoAnswerEndsAtTheTimeLimit) {
  TempDir dir;
  RawUnixListener silent(dir.file("silent.sock"), RawUnixListener::Mode::Silent);
  // A daemon that no longer accepts (as when it hangs): the connection
  // itself waits.
  RawUnixListener full(dir.file("full.sock"), RawUnixListener::Mode::Full);
  // A real gRPC server whose handler does not return in time.
  FakeDaemon stuck(dir.file("stuck.sock"));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  stuck.onGetStatus = [released](const pb::GetStatusRequest&, pb::GetStatusResponse*) {
    released.wait_for(20s);
    return grpc::Status::OK;
  };

  // In parallel, so that the test costs one limit. Each command's limit is
  // the deadline of its context, asserted without waiting where its calls are
  // tested (down's 10 s among them); here the shortest, 5 s of `status`,
  // shows that the deadline ends a call nobody answers.
  auto run = [](std::string sock) {
    return std::async(std::launch::async, [=] { return orvctl({"--socket", sock, "status"}); });
  };
  auto status = run(silent.socketPath());
  auto stuckStatus = run(stuck.socketPath());
  auto fullStatus = run(full.socketPath());

  const std::string deadline =
      "Error: rpc error: code = DeadlineExceeded desc = context deadline exceeded\n";
  struct Case {
    const char* name;
    RunResult r;
    std::chrono::seconds limit;
  } cases[] = {{"status, silent listener", status.get(), 5s},
               {"status, stuck handler", stuckStatus.get(), 5s},
               {"status, full accept queue", fullStatus.get(), 5s}};
  release.set_value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.r.exitCode, 1);
    EXPECT_EQ(c.r.out, "");
    EXPECT_EQ(c.r.err, deadline);
    // A limit check with a generous margin, not a speed test.
    EXPECT_GE(c.r.elapsed, c.limit - 500ms);
    EXPECT_LT(c.r.elapsed, c.limit + 3s);
  }
  EXPECT_GE(silent.connections(), 1);
}

TEST(DaemonFaultsE2e, ListenerThatIsNotAGrpcServer) {
  // The tool ends the session, and says that the daemon broke HTTP/2, or in
  // which other protocol it answered.
  struct Case {
    const char* name;
    RawUnixListener::Mode mode;
    std::string err;  // the start of the line
  } cases[] = {
      {"random bytes", RawUnixListener::Mode::Garbage,
       "Error: rpc error: code = Unavailable desc = connection error: the daemon broke HTTP/2: "},
      {"HTTP/1.1 reply", RawUnixListener::Mode::Http1,
       "Error: rpc error: code = Unavailable desc = connection error: the daemon answered in "
       "HTTP/1, not HTTP/2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RawUnixListener listener(dir.file("orvd.sock"), c.mode);
    auto r = orvctl({"--socket", listener.socketPath(), "status"});
    EXPECT_TRUE(failedWithOneCleanLine(r)) << r.err;
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_LT(r.elapsed, 5s);
    EXPECT_GE(listener.connections(), 1);
  }
}

// `status` and `down` against a running daemon, started with `prefix` and
// `env`, print what they print when nothing is changed.
void expectUnchangedUnder(const std::vector<std::string>& prefix,
                          const std::map<std::string, std::optional<std::string>>& env) {
  FakeDaemon daemon;
  daemon.status.set_state("Running");
  daemon.status.set_self_ip("100.64.0.1");
  auto expected = orvctl({"--socket", daemon.socketPath(), "status"});
  ASSERT_EQ(expected.exitCode, 0) << expected.err;
  RunOptions o;
  o.prefix = prefix;
  o.env = env;
  o.timeout = 20s;
  auto status = orvctl({"--socket", daemon.socketPath(), "status"}, o);
  EXPECT_EQ(status.exitCode, 0) << status.err;
  EXPECT_EQ(status.out, expected.out);
  EXPECT_EQ(status.err, "");
  auto down = orvctl({"--socket", daemon.socketPath(), "down"}, o);
  EXPECT_EQ(down.exitCode, 0) << down.err;
  EXPECT_EQ(down.out, "Disconnected.\n");
  EXPECT_EQ(down.err, "");
}

TEST(DaemonFaultsE2e, ScarceProcessResourcesAndForeignEnvironment) {
  // The tool needs no thread and few descriptors, and reads no other
  // library's environment variables.
  struct Case {
    const char* name;
    std::vector<std::string> prefix;
    std::map<std::string, std::optional<std::string>> env;
  } cases[] = {
      {"8 open files", {"prlimit", "--nofile=8"}, {}},
      {"empty poll strategy", {}, {{"GRPC_POLL_STRATEGY", ""}}},
      {"epollex poll strategy", {}, {{"GRPC_POLL_STRATEGY", "epollex"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectUnchangedUnder(c.prefix, c.env);
  }
}

// AddressSanitizer reserves its shadow memory, far beyond this limit, before
// the program starts: under it the test would show nothing of ours.
#ifndef __SANITIZE_ADDRESS__
TEST(DaemonFaultsE2e, LittleAddressSpaceIsEnough) {
  if (testing_support::underEmulator()) {
    GTEST_SKIP() << "skipped: the emulator itself does not start in 64 MiB of address space";
  }
  expectUnchangedUnder({"prlimit", "--as=67108864"}, {});
}
#endif

// Bytes that no message of the protocol parses from: a length-delimited
// field 1 that claims five bytes and has two.
const std::string kUnparsable =
    "\x0a\x05"
    "ab";

TEST(DaemonFaultsE2e, UnaryReplyThatDoesNotParseIsInternal) {
  // Each command meets the bad reply at the named method, every other call
  // answered with an empty message.
  struct Case {
    std::vector<std::string> args;
    std::string method;
    std::string out;
  } cases[] = {
      {{"down"}, "Down", ""},
      {{"logout"}, "Logout", ""},
      {{"set", "--accept-subnet-router"}, "SetPrefs", ""},
      {{"set", "--exit-node", "gw"}, "GetStatus", ""},
      {{"up"}, "GetStatus", ""},
      {{"status"}, "GetStatus", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.method);
    TempDir dir;
    ScriptedGrpcServer daemon(dir.file("orvd.sock"));
    daemon.script(c.method, {{kUnparsable}});
    std::vector<std::string> args = {"--socket", daemon.socketPath()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = orvctl(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find("rpc error: code = Internal desc = the daemon's " + c.method +
                         " reply cannot be parsed\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(DaemonFaultsE2e, EventThatDoesNotParseEndsTheWaitAtOnce) {
  TempDir dir;
  ScriptedGrpcServer daemon(dir.file("orvd.sock"));
  pb::GetStatusResponse stopped;
  stopped.set_state("Stopped");
  daemon.script("GetStatus", {{stopped.SerializeAsString()}});
  daemon.script("WatchEvents", {.messages = {kUnparsable}, .hold = true});
  auto r = orvctl({"--socket", daemon.socketPath(), "up"});
  expectError(r,
              "Error: event stream closed: rpc error: code = Internal desc = the daemon's "
              "WatchEvents reply cannot be parsed\n",
              "Connecting...\n");
  // Not the 60-second limit of the wait.
  EXPECT_LT(r.elapsed, 10s);
}

TEST(DaemonFaultsE2e, GracefulCloseBetweenTwoCalls) {
  // The daemon closes each connection 100 ms after it opens (GOAWAY, the
  // call in flight allowed to finish); the first call takes 0.5 s. The next
  // call of the command goes over a new connection; no call is sent twice.
  pb::GetStatusResponse status;
  status.set_state("Running");
  status.set_self_ip("100.64.0.1");
  auto* gw = status.add_peers();
  gw->set_host_name("gw");
  gw->set_dns_name("gw.example.net.");
  gw->set_stable_id("nGW");
  gw->set_exit_node_option(true);
  gw->add_addrs("100.64.0.9");
  pb::WatchEventsResponse running;
  running.set_type("state");
  running.set_data(R"({"state":"Running"})");

  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::vector<std::string> methods;
  } cases[] = {
      {{"set", "--exit-node", "gw"}, "Using exit node: nGW\n", {"GetStatus", "SetPrefs"}},
      {{"up"},
       "Connecting...\nConnected. IP: 100.64.0.1\n",
       {"GetStatus", "Up", "WatchEvents", "GetStatus"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    ScriptedGrpcServer daemon(dir.file("orvd.sock"), 100ms);
    pb::GetStatusResponse stopped = status;
    stopped.set_state(c.args[0] == "up" ? "Stopped" : "Running");
    daemon.script("GetStatus", {.messages = {stopped.SerializeAsString()}, .delay = 500ms});
    pb::SetPrefsResponse inForce;
    inForce.set_exit_node_id("nGW");
    daemon.script("SetPrefs", {{inForce.SerializeAsString()}});
    daemon.script("Up", {.messages = {""}, .delay = 500ms});
    daemon.script("WatchEvents",
                  {.messages = {running.SerializeAsString()}, .delay = 500ms, .hold = true});
    std::vector<std::string> args = {"--socket", daemon.socketPath()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = orvctl(args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(daemon.methods(), c.methods);
  }
}

TEST(DaemonFaultsE2e, SocketTheUserMayNotOpen) {
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv not installed";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  FakeDaemon daemon(dir.file("orvd.sock"));
  ASSERT_EQ(chmod(daemon.socketPath().c_str(), 0), 0);
  TempDir bin;
  auto r = testing_support::runTarget(
      testing_support::orvctlForAnotherUser(bin), {"--socket", daemon.socketPath(), "status"},
      {.env = {{"PATH", "/usr/bin:/bin"}},
       .prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}});
  if (r.exitCode == 127) GTEST_SKIP() << "binary not reachable as an unprivileged user";
  // The socket exists, so this is not the "stat" error: the connection
  // itself is refused, and said so with the same advice.
  expectError(r, "Error: rpc error: code = Unavailable desc = connect to daemon socket " +
                     daemon.socketPath() + ": permission denied (try running with sudo)");
  EXPECT_TRUE(daemon.calls().empty());
}

TEST(DaemonFaultsE2e, ReplyOverTheReceiveLimit) {
  FakeDaemon daemon;
  daemon.status.set_state("Running");
  // Just over the 64 MiB the tool takes from its daemon.
  for (int i = 0; i < 65; ++i) {
    auto* p = daemon.status.add_peers();
    p->set_dns_name("peer-" + std::to_string(i) + ".example.net.");
    p->set_host_name(std::string(1 << 20, 'h'));
  }
  ASSERT_GT(daemon.status.ByteSizeLong(), 64u << 20);
  auto r = orvctl({"--socket", daemon.socketPath(), "status"});
  expectError(r, "Error: rpc error: code = ResourceExhausted desc = ");
}

// Not in the AddressSanitizer build, whose shadow memory alone is far more
// address space than the limit: the debug build runs it.
#ifndef __SANITIZE_ADDRESS__
TEST(DaemonFaultsE2e, AnnouncedLengthIsNoMemoryTheDaemonOwns) {
  // Under a 32 MiB address space, a status reply that announces 64 MiB: the
  // tool reserves for what has come, and when memory does run out it says so
  // in one line instead of aborting.
  struct Case {
    const char* name;
    size_t sent;
    std::string err;  // the whole line, or its start when it ends in "*"
  } cases[] = {
      {"6 MiB sent, then OK", 6u << 20,
       "Error: rpc error: code = Internal desc = the reply ended inside a message\n"},
      {"48 MiB sent, then OK", 48u << 20,
       "Error: rpc error: code = ResourceExhausted desc = not enough memory for the daemon's *"},
  };
  if (testing_support::underEmulator()) {
    GTEST_SKIP() << "skipped: the emulator itself does not start in a 32 MiB address space";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FrameDaemon daemon(dir.file("orvd.sock"), [&](FrameWriter& w, const FrameDaemon::Call& call) {
      w.replyHeaders(call.stream);
      w.data(call.stream, std::string("\x00\x04\x00\x00\x00", 5) + std::string(c.sent, 'x'));
      w.trailers(call.stream, "0", "");
    });
    auto r = orvctl({"--socket", daemon.socketPath(), "status"},
                    {.timeout = 30s, .prefix = {"prlimit", "--as=33554432"}});
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_TRUE(failedWithOneCleanLine(r)) << r.err;
    if (c.err.ends_with("*")) {
      EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - 1))) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
}
#endif

// Every command against a daemon that answers its first call with a random
// status and description: it ends at once, with the code and the
// description as sent, cleaned for the terminal. ORV_CHAOS_RUNS sets the
// number of runs (1000 by default), ORV_CHAOS_SEED the random sequence.
TEST(DaemonFaultsE2e, RandomStatusesAndDescriptions) {
  int runs = 1000;
  if (const char* n = std::getenv("ORV_CHAOS_RUNS")) runs = std::atoi(n);
  const char* const names[] = {
      "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  TempDir dir;
  std::ofstream(dir.file("orvpexa")) << "#!/bin/sh\nexit 0\n";
  ::chmod(dir.file("orvpexa").c_str(), 0755);
  RunOptions withPexa{.env = {{"PATH", dir.path() + ":/usr/bin:/bin"}}};
  struct Command {
    std::vector<std::string> args;
    std::string prefix;  // before the status error
  } commands[] = {
      {{"status"}, ""},
      {{"up"}, ""},
      {{"down"}, ""},
      {{"logout"}, ""},
      {{"set", "--accept-subnet-router"}, ""},
      {{"set", "--exit-node", "gw"}, "failed to resolve exit node \"gw\": "},
      {{"pexa", "enable"}, "orvd PexaEnable: "},
      {{"pexa", "add", dir.path()}, "orvd PexaAddSource: "},
      {{"pexa", "reindex"}, "orvd PexaReindex: "},
      {{"pexa", "disable"}, "orvd PexaDisable: "},
      {{"pexa", "status"}, "orvd GetStatus: "},
  };

  // The answer of the run in progress.
  std::mutex mu;
  std::string status, description;
  int shape = 0;
  bool raw = false;
  FrameDaemon daemon(dir.file("orvd.sock"), [&](FrameWriter& w, const FrameDaemon::Call& c) {
    std::lock_guard lock(mu);
    // A gRPC server percent-encodes what is not printable ASCII, and "%";
    // a sloppy one sends the bytes as they are.
    std::string wire;
    for (char ch : description) {
      const auto b = static_cast<unsigned char>(ch);
      if (raw || (b >= 0x20 && b < 0x7f && ch != '%')) {
        wire.push_back(ch);
      } else {
        wire += fmt::format("%{:02X}", b);
      }
    }
    if (shape == 3) {
      // Frames the client must take and ignore, before and inside the reply.
      w.frame(testing_support::h2::kPing, 0, 0, "pingpong");
      w.frame(0xEE, 0, 0, "unknown");
      w.replyHeaders(c.stream);
      w.data(c.stream, "");
      w.frame(testing_support::h2::kPriority, 0, c.stream, std::string("\0\0\0\0\x10", 5));
    } else if (shape == 0) {
      return w.trailersOnly(c.stream, status, wire);
    } else {
      w.replyHeaders(c.stream);
    }
    if (shape == 2) w.message(c.stream, "");
    w.trailers(c.stream, status, wire);
  });

  unsigned seed = 20270102;
  if (const char* n = std::getenv("ORV_CHAOS_SEED")) seed = static_cast<unsigned>(std::atol(n));
  std::mt19937 rng(seed);
  const std::string alphabet =
      "abcXYZ09 %%%%25zz\t\x01\x1b\x7f\xc3\xa9\xe6\x97\xa5\xff\xfe\x80\xc0";
  int failures = 0;
  for (int i = 0; i < runs && failures < 5; ++i) {
    const auto& cmd = commands[rng() % std::size(commands)];
    int code = 1 + static_cast<int>(rng() % 18);  // 17 and 18 lie outside the codes
    {
      std::lock_guard lock(mu);
      status = std::to_string(code);
      description.clear();
      raw = rng() % 4 == 0;
      for (size_t n = rng() % 40; n > 0; --n) {
        char ch = alphabet[rng() % alphabet.size()];
        // Sent raw, "%" and what follows would read as an escape.
        if (raw && ch == '%') ch = '#';
        description.push_back(ch);
      }
      shape = static_cast<int>(rng() % 4);
    }
    std::vector<std::string> args = {"--socket", daemon.socketPath()};
    args.insert(args.end(), cmd.args.begin(), cmd.args.end());
    auto r = orvctl(args, withPexa);
    const std::string name = code <= 16 ? names[code] : "Unknown";
    const std::string desc = orv::sanitize(description);
    const std::string want =
        "Error: " + cmd.prefix + "rpc error: code = " + name + " desc = " + desc + "\n";
    const bool ok = r.exitCode == 1 && r.out == "" && r.err == want && r.elapsed < 2500ms;
    if (!ok) {
      ++failures;
      ADD_FAILURE() << "run " << i << ": " << cmd.args[0] << " status " << code << " shape "
                    << shape << (raw ? " raw" : "") << "\n  got:  " << r.err << "  want: " << want
                    << "  exit " << r.exitCode << ", " << r.elapsed.count() << " ms, stdout "
                    << r.out;
    }
  }
  EXPECT_EQ(failures, 0);
  std::cout << runs << " runs, seed " << seed << "\n";
}

// --- Output pipes closed early.

class ClosedPipeE2e : public testing::Test {
 protected:
  void SetUp() override {
    daemon.status.set_state("Running");
    daemon.status.set_self_ip("100.64.0.1");
    for (int i = 0; i < 5000; ++i) {
      auto* p = daemon.status.add_peers();
      p->set_dns_name("peer-" + std::to_string(i) + ".example.net.");
      p->set_host_name("peer-" + std::to_string(i));
      p->add_addrs("100.64." + std::to_string(i / 250 + 1) + "." + std::to_string(i % 250 + 1));
      p->set_os("linux");
      p->set_online(i % 3 != 0);
    }
  }

  // Runs `orvctl status <args> | <reader>` in sh; orvctl's stderr and exit
  // status go to files. `signalOption` is given to env(1) to set how the
  // shell (and so orvctl) starts with SIGPIPE.
  RunResult pipeline(const std::string& args, const std::string& reader,
                     const std::string& signalOption) {
    std::string cmd = "{ \"$@\" --socket '" + daemon.socketPath() + "' status " + args + " 2>'" +
                      dir.file("err") + "'; echo $? >'" + dir.file("rc") + "'; } | " + reader;
    std::vector<std::string> shArgs = {"-c", cmd, "sh"};
    for (const auto& word : testing_support::targetCommand(ORVCTL_BIN)) shArgs.push_back(word);
    return testing_support::run("/bin/sh", shArgs,
                                {.timeout = 30s, .prefix = {"env", signalOption}});
  }
  std::string toolErr() { return readFile(dir.file("err")); }
  std::string toolExit() { return readFile(dir.file("rc")); }

  FakeDaemon daemon;
  TempDir dir;
};

TEST_F(ClosedPipeE2e, EndsQuietlyLikeOtherTools) {
  auto yaml = orvctl({"--socket", daemon.socketPath(), "status"});
  auto json = orvctl({"--socket", daemon.socketPath(), "status", "-f", "json"});
  ASSERT_EQ(yaml.exitCode, 0) << yaml.err;
  ASSERT_EQ(json.exitCode, 0) << json.err;
  // Far more than a pipe holds: the writer meets the closed end.
  ASSERT_GT(yaml.out.size(), 128u * 1024);
  ASSERT_GT(json.out.size(), 128u * 1024);

  struct Case {
    std::string args, reader, expected;
  } cases[] = {
      {"", "head -1", yaml.out.substr(0, yaml.out.find('\n') + 1)},
      {"-f json", "head -c 10", json.out.substr(0, 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reader);
    auto r = pipeline(c.args, c.reader, "--default-signal=PIPE");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(toolErr(), "");
    // Ended by SIGPIPE (128 + 13 as the shell reports it), or quietly.
    std::string rc = toolExit();
    EXPECT_TRUE(rc == "141\n" || rc == "0\n") << rc;
  }
}

TEST_F(ClosedPipeE2e, WithSigpipeIgnoredTheWriteErrorIsOneLine) {
  // Started by a parent that ignores SIGPIPE, the tool sees the failed write
  // itself and reports it once, as for any other output failure.
  auto r = pipeline("", "head -1", "--ignore-signal=PIPE");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(toolErr(), "Error: write /dev/stdout: Broken pipe\n");
  EXPECT_EQ(toolExit(), "1\n");
}

// --- Controller faults during sign-in.

using testing_support::kCodePath;
using testing_support::kTokenPath;

class LoginFaultsE2e : public testing_support::SignInTest {
 protected:
  // `orvctl login` against the controller at hostPort, trusting only caFile
  // (the system roots when empty).
  RunResult login(const std::string& hostPort, const std::string& caFile,
                  std::vector<std::string> prefix = {}) {
    RunOptions o;
    o.timeout = 40s;
    o.prefix = std::move(prefix);
    testing_support::setLoginEnvironment(o, caFile.empty() ? std::nullopt : std::optional(caFile));
    auto r = orvctl({"--socket", daemon.socketPath(), "login", "--login-endpoint", hostPort}, o);
    expectNoSecret(r);
    return r;
  }
  std::string codeURL(const std::string& hostPort) {
    return "Error: request device code: POST \"https://" + hostPort + kCodePath + "\": ";
  }
};

// The commonest slip: login without sudo on a socket only root may open.
// The connection is refused before the controller is asked for a code, so
// that the user never approves a sign-in the daemon cannot take.
TEST_F(LoginFaultsE2e, SocketTheUserMayNotOpenEndsBeforeTheController) {
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv not installed";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
  TestController ctl;
  ctl.script(testing_support::kCodePath, {TestController::Reply{200, kCodeReply}});
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  FakeDaemon rootOnly(dir.file("orvd.sock"));
  ASSERT_EQ(chmod(rootOnly.socketPath().c_str(), 0600), 0);
  TempDir bin;
  RunOptions o{.env = {{"PATH", "/usr/bin:/bin"}},
               .prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}};
  testing_support::setLoginEnvironment(o);
  auto r = testing_support::runTarget(
      testing_support::orvctlForAnotherUser(bin),
      {"--socket", rootOnly.socketPath(), "login", "--login-endpoint", ctl.hostPort()}, o);
  if (r.exitCode == 127) GTEST_SKIP() << "binary not reachable as an unprivileged user";
  expectError(r, "Error: rpc error: code = Unavailable desc = connect to daemon socket " +
                     rootOnly.socketPath() + ": permission denied (try running with sudo)");
  EXPECT_TRUE(ctl.requests().empty());
  EXPECT_TRUE(rootOnly.calls().empty());
}

TEST_F(LoginFaultsE2e, HugeBodiesAreReadOnlyInPart) {
  if (access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "/usr/bin/time not installed";
  TestController ctl;
  TempDir dir;
  // time(1) writes the peak resident size in KiB as its last line.
  auto maxRssKiB = [&] {
    std::string text = readFile(dir.file("rss"));
    while (text.ends_with("\n")) text.pop_back();
    const size_t lastLine = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
    return text.size() > lastLine ? std::stol(text.substr(lastLine)) : 0L;
  };
  const std::vector<std::string> measure = {"/usr/bin/time", "-o", dir.file("rss"), "-f", "%M"};

  // A small failing reply first, as the yardstick for memory use.
  ctl.script(kCodePath, {TestController::Reply{500, "small"}});
  auto small = login(ctl.hostPort(), TestController::caFile(), measure);
  expectError(small, "Error: request device code: device code request failed: status 500");
  long baseline = maxRssKiB();
  ASSERT_GT(baseline, 0);

  // The ceiling below is a third of this: the client's own reading stays
  // under it (libcurl reads ahead of what it hands over, and under
  // AddressSanitizer its freed buffers are held, not reused: a few MiB with
  // libcurl 8.2x), while a client that keeps the whole body goes over it.
  const std::string huge(24 << 20, 'x');
  struct Case {
    const char* name;
    TestController::Reply reply;
    std::string err;
  } cases[] = {
      {"24 MiB success",
       {200, R"({"device_code":")" + huge + "\"}"},
       "Error: request device code: decode device code response: invalid JSON\n"},
      {"24 MiB failure",
       {500, huge, "text/plain"},
       "Error: request device code: device code request failed: status 500, body " +
           std::string(200, 'x') + "...\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctl.script(kCodePath, {c.reply});
    auto r = login(ctl.hostPort(), TestController::caFile(), measure);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_LT(r.elapsed, 10s);
    // Well under the body's size above the yardstick.
    EXPECT_LT(maxRssKiB(), baseline + static_cast<long>(huge.size() / 3 / 1024));
  }
  EXPECT_TRUE(daemon.calls().empty());
}

TEST_F(LoginFaultsE2e, RedirectToPlainHTTPIsNotFollowed) {
  TestController ctl;
  ctl.script(
      kCodePath,
      {TestController::Reply{
          302, "moved", "text/plain", {{"Location", "http://" + ctl.hostPort() + "/elsewhere"}}}});
  auto r = login(ctl.hostPort(), TestController::caFile());
  expectError(r,
              "Error: request device code: device code request failed: status 302, body moved\n");
  EXPECT_EQ(ctl.requests().size(), 1u);
}

TEST_F(LoginFaultsE2e, CertificateNotTrusted) {
  // Signed by a CA the system does not know.
  TestController ctl;
  ctl.script(kCodePath, {TestController::Reply{200, kCodeReply}});
  auto unknownCA = login(ctl.hostPort(), "");
  expectError(unknownCA, codeURL(ctl.hostPort()));
  EXPECT_TRUE(
      testing_support::wrapsLibcurlText(unknownCA.err, codeURL(ctl.hostPort()), "certificate"));
  EXPECT_TRUE(ctl.requests().empty());

  // Signed by a trusted CA, but for another name.
  RawTlsServer other("DNS:other.example");
  other.script(kCodePath, {RawTlsServer::jsonReply(200, kCodeReply)});
  auto wrongName = login(other.hostPort(), other.caFile());
  expectError(wrongName, codeURL(other.hostPort()));
  EXPECT_NE(wrongName.err.find("127.0.0.1"), std::string::npos) << wrongName.err;
  EXPECT_EQ(other.requests(kCodePath), 0);
  EXPECT_TRUE(daemon.calls().empty());
}

TEST_F(LoginFaultsE2e, ConnectionClosedMidBody) {
  // The body is cut after the device code: the request fails and the part
  // that arrived is not shown.
  auto cut = [](const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size() + 100) + "\r\n\r\n" + body;
  };
  RawTlsServer ctl("IP:127.0.0.1");
  ctl.script(kCodePath, {cut(kCodeReply.substr(0, 40))});
  auto r = login(ctl.hostPort(), ctl.caFile());
  expectError(r, codeURL(ctl.hostPort()));
  EXPECT_TRUE(daemon.calls().empty());

  // The same during a poll is retried at the next interval.
  daemon.events = testing_support::EventScript{{{"state", R"({"state":"Starting"})", 100ms}}};
  ctl.script(kCodePath, {RawTlsServer::jsonReply(200, kCodeReply)});
  ctl.script(kTokenPath,
             {cut(kTokenReply.substr(0, 20)), RawTlsServer::jsonReply(200, kTokenReply)});
  auto retried = login(ctl.hostPort(), ctl.caFile());
  EXPECT_EQ(retried.err, "");
  EXPECT_EQ(retried.exitCode, 0);
  EXPECT_TRUE(retried.out.ends_with("Authenticated.\n")) << retried.out;
  EXPECT_EQ(ctl.requests(kTokenPath), 2);
  EXPECT_EQ(daemon.methods(), (std::vector<std::string>{"Configure", "WatchEvents"}));
}

}  // namespace

namespace {

TEST_F(LoginFaultsE2e, DaemonStatusAfterTheSignInEndsTheCommandAtOnce) {
  // The controller signs the machine in; the daemon refuses the key with a
  // status of its own (the random check leaves login out: its device flow
  // waits a second per run).
  TestController ctl;
  ctl.script(kCodePath, {TestController::Reply{200, kCodeReply}});
  ctl.script(kTokenPath, {TestController::Reply{200, kTokenReply}});
  struct Case {
    std::string status, wire, err;
  } cases[] = {
      {"5", "m170- ", "Error: rpc error: code = NotFound desc = m170- \n"},
      {"9", " key%0Arefused\x01",
       "Error: rpc error: code = FailedPrecondition desc =  key?refused?\n"},
      {"17", "odd", "Error: rpc error: code = Unknown desc = odd\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    TempDir dir;
    FrameDaemon frames(dir.file("orvd.sock"), [&](FrameWriter& w, const FrameDaemon::Call& call) {
      w.replyHeaders(call.stream);
      w.trailers(call.stream, c.status, c.wire);
    });
    RunOptions o;
    o.timeout = 40s;
    testing_support::setLoginEnvironment(o);
    auto r =
        orvctl({"--socket", frames.socketPath(), "login", "--login-endpoint", ctl.hostPort()}, o);
    expectNoSecret(r);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
    // The device flow's one-second poll, not Configure's 60-second limit.
    EXPECT_LT(r.elapsed, 10s);
    EXPECT_EQ(frames.methods(), std::vector<std::string>{"Configure"});
  }
}

}  // namespace
