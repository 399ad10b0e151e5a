// `orvctl doctor` against real daemons and controllers in trouble: each
// trouble makes the right check fail with its hint, in text and JSON, and
// the others pass or are skipped as they should.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fake_daemon.h"
#include "support/prerequisites.h"
#include "support/raw_servers.h"
#include "support/run.h"
#include "support/sim_process.h"
#include "support/test_controller.h"
#include "support/test_pki.h"

namespace {

namespace pb = orv::daemon::v1;
using namespace std::chrono_literals;
using testing_support::FakeDaemon;
using testing_support::RawUnixListener;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::TestController;

// The order is part of the test: expectReport compares the JSON checks with this list by index and
// looks for the text lines in this order, and TextsFromOutside reads entries 1 (daemon) and 7
// (controller) by number. A new check needs its place here, and shifts those numbers if it comes
// before them.
const std::vector<std::string> kCheckNames = {"socket",  "daemon",     "version",
                                              "sign-in", "connection", "exit-node",
                                              "dns",     "controller", "pexa"};

// What one check must show: its status ("ok", "fail", "skip") and words its
// detail and its hint hold.
struct Expect {
  // Compared exactly, and used as a key into the word table of expectReport, whose at() throws on
  // anything but the three words.
  std::string status;
  // Matched as a substring, so "" accepts whatever detail is shown.
  std::string detail;
  // Also a substring, but it must stay "" unless status is "fail": expectReport wants the hint
  // itself to be empty for "ok" and "skip".
  std::string hint;
};

// An HTTP proxy on 127.0.0.1 that refuses every tunnel with 403, or opens
// each to the port asked for on 127.0.0.1 and relays its bytes.
class ConnectProxy {
 public:
  // Tunnel still answers 403 to a request that is not a CONNECT to 127.0.0.1.
  enum class Mode { Refuse, Tunnel };
  // Binds to port 0, so the kernel picks a free port and tests running side by side do not
  // collide; getsockname then reads back which one it was.
  explicit ConnectProxy(Mode mode) : mode_(mode) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("proxy socket");
    }
    // Stored before the thread starts, so url() is valid as soon as the constructor returns.
    port_ = ntohs(addr.sin_port);
    serving_.start(fd, [this] { loop(); });
  }
  // The thread runs loop() on this object, so it is stopped before the members that loop() reads
  // go away.
  ~ConnectProxy() { serving_.stop(); }
  // The lambda given to the thread holds `this`; a copy or a move would leave it pointing at the
  // wrong object.
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::string url(const std::string& credentials = "") const {
    return "http://" + credentials + "127.0.0.1:" + std::to_string(port_);
  }
  // Counts CONNECT requests in both modes, the refused ones included. The count goes up before the
  // answer is sent, so a client that has its answer has already been counted.
  int tunnelsAsked() const { return asked_.load(); }

 private:
  // Port 0 asks bind for a free port; relay() passes the real port of the target.
  static sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
  }
  // The "!" is there because GCC still warns about an ignored write result when it is only cast to
  // void.
  static void send(int fd, const std::string& text) {
    (void)!::write(fd, text.data(), text.size());
  }

  // Serves one connection at a time: while a tunnel is open, further clients wait in the listen
  // backlog.
  void loop() {
    // The stop descriptor comes first because the loop condition tests fds[0] to see whether to
    // end.
    pollfd fds[] = {{serving_.stopFd(), POLLIN, 0}, {serving_.listenFd(), POLLIN, 0}};
    // There is no timeout, so an idle proxy sleeps here until a client comes or the stop
    // descriptor gets an event.
    while (::poll(fds, 2, -1) >= 0 && fds[0].revents == 0) {
      int c = ::accept4(serving_.listenFd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head;
      char buf[4096];
      ssize_t n;
      // A request head may arrive in several reads, so it is gathered up to the blank line; a
      // client that closes early ends the loop with a partial head. The client must wait for the
      // answer before it sends tunnel data, since bytes read past the blank line are not passed
      // on.
      while (head.find("\r\n\r\n") == std::string::npos && (n = ::read(c, buf, sizeof buf)) > 0) {
        head.append(buf, static_cast<size_t>(n));
      }
      if (head.starts_with("CONNECT ")) ++asked_;
      const size_t colon = head.find(':');
      if (mode_ == Mode::Tunnel && head.starts_with("CONNECT 127.0.0.1:") &&
          colon != std::string::npos) {
        relay(c, std::atoi(head.c_str() + colon + 1));
      } else {
        send(c, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
      }
      ::close(c);
    }
  }

  // Both ways until either side closes or the proxy stops.
  void relay(int client, int port) {
    // Runs on the proxy's own thread and leaves `client` open for loop() to close; the server
    // socket is its own to close on both ways out.
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(port);
    // A target that does not accept is reported as 502, which a test can tell from the 403 of a
    // refusing proxy.
    if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      send(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      ::close(server);
      return;
    }
    // Must go out before the first relayed byte: the client takes what follows the blank line as
    // coming from the server.
    send(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    // The positions matter below: 1 is the client, 2 the server, and 0 again the stop descriptor,
    // so that an open tunnel does not hold up the destructor.
    pollfd fds[] = {{serving_.stopFd(), POLLIN, 0}, {client, POLLIN, 0}, {server, POLLIN, 0}};
    char buf[16384];
    while (::poll(fds, 3, -1) >= 0 && fds[0].revents == 0) {
      bool open = true;
      for (int from : {1, 2}) {
        // poll also reports a hang-up or an error that was not asked for; the read below then
        // returns 0 or -1, which ends the tunnel.
        if (fds[from].revents == 0) continue;
        ssize_t n = ::read(fds[from].fd, buf, sizeof buf);
        // A side that has only finished sending ends the whole tunnel too; there is no half-open
        // state.
        if (n <= 0) {
          open = false;
          break;
        }
        // What came from 1 goes to 2, and the other way round.
        send(fds[from == 1 ? 2 : 1].fd, std::string(buf, static_cast<size_t>(n)));
      }
      if (!open) break;
    }
    ::close(server);
  }

  Mode mode_;
  int port_ = 0;
  // Atomic because the test reads it while the proxy's thread may still be counting.
  std::atomic<int> asked_{0};
  // Declared last, so it is destroyed first, while the members its thread uses still exist.
  testing_support::ServingThread serving_;
};

// GoogleTest builds a new fixture for each test, so every test has a controller of its own, and
// the requests it recorded come from that test alone.
class DoctorE2e : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the tests need no check of their
  // own for the loopback.
  void SetUp() override { ORV_SKIP_IF_MISSING(testing_support::loopbackMissing()); }

  // The environment of a run against the test controller: its CA trusted,
  // no proxy, no orvpexa.
  RunOptions options(const std::map<std::string, std::optional<std::string>>& env = {}) const {
    RunOptions o;
    testing_support::setLoginEnvironment(o);
    o.env["no_proxy"] = std::nullopt;
    o.env["NO_PROXY"] = std::nullopt;
    // Keeps the terminal the tests are started from out of the result; MarksOnATerminal sets TERM
    // again for itself.
    o.env["TERM"] = std::nullopt;
    for (const auto& [k, v] : env) o.env[k] = v;
    return o;
  }

  // doctor with `args` against the test controller, in both forms: the
  // checks named in `expected` must show what it says, every other one
  // "ok"; the exit status and the error line follow from the failures.
  void expectReport(const std::vector<std::string>& args, std::map<std::string, Expect> expected,
                    const RunOptions& opts, const std::string& binary = ORVCTL_BIN) {
    // The arguments go in front of the command, where the global --socket belongs. They may be
    // empty, and the tool then finds the socket from its environment.
    std::vector<std::string> line = args;
    line.insert(line.end(), {"doctor", "--login-endpoint", controller.hostPort()});
    // A check the caller did not name must be "ok", but its detail is not looked at. The map is
    // taken by value, so filling it in does not touch the caller's.
    for (const auto& name : kCheckNames) {
      if (!expected.contains(name)) expected[name] = {"ok", "", ""};
    }
    std::vector<std::string> failures;
    // Walks kCheckNames and not the map, whose keys are sorted by name, because the error line
    // lists failures in report order.
    for (const auto& name : kCheckNames) {
      if (expected[name].status == "fail") failures.push_back(name);
    }
    std::string errorLine;
    if (!failures.empty()) {
      // With sign-in and dns failing this gives "Error: 2 checks failed: sign-in, dns"; with one
      // failure the noun is singular.
      errorLine = "Error: " + std::to_string(failures.size()) +
                  (failures.size() == 1 ? " check failed: " : " checks failed: ");
      for (size_t i = 0; i < failures.size(); ++i) errorLine += (i ? ", " : "") + failures[i];
      errorLine += "\n";
    }

    // The tool runs once per form, so one call of expectReport means two runs. Tests that count
    // daemon calls or tunnels rely on that factor of two.
    auto json = line;
    json.insert(json.end(), {"-f", "json"});
    RunResult j = testing_support::runTarget(binary, json, opts);
    EXPECT_EQ(j.exitCode, failures.empty() ? 0 : 1);
    EXPECT_EQ(j.err, errorLine);
    // With exceptions off, output that is not JSON gives a discarded value, and the assertion
    // below can print what the tool wrote.
    auto doc = nlohmann::json::parse(j.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << j.out;
    EXPECT_EQ(doc["ok"], failures.empty());
    // Fatal, because the loop below indexes the array by position. An ASSERT leaves only this
    // helper; the calling test goes on.
    ASSERT_EQ(doc["checks"].size(), kCheckNames.size()) << j.out;
    for (size_t i = 0; i < kCheckNames.size(); ++i) {
      const auto& c = doc["checks"][i];
      const Expect& e = expected[kCheckNames[i]];
      SCOPED_TRACE(kCheckNames[i]);
      EXPECT_EQ(c["name"], kCheckNames[i]);
      EXPECT_EQ(c["status"], e.status) << j.out;
      EXPECT_NE(c["detail"].get<std::string>().find(e.detail), std::string::npos) << j.out;
      EXPECT_NE(c["hint"].get<std::string>().find(e.hint), std::string::npos) << j.out;
      // A failed check must carry a hint and no other check may.
      EXPECT_EQ(c["hint"].get<std::string>().empty(), e.status != "fail") << j.out;
    }

    RunResult t = testing_support::runTarget(binary, line, opts);
    EXPECT_EQ(t.exitCode, j.exitCode);
    EXPECT_EQ(t.err, errorLine);
    // No credential of the environment's is ever shown.
    EXPECT_EQ(j.out.find("secret"), std::string::npos) << j.out;
    EXPECT_EQ(t.out.find("secret"), std::string::npos) << t.out;
    // The words are padded to four characters so that the names line up in one column.
    const std::map<std::string, std::string> word = {
        {"ok", "ok  "}, {"fail", "FAIL"}, {"skip", "skip"}};
    // Each search starts after the previous match, so a line out of order is not found. It also
    // keeps a name from matching text further up.
    size_t at = 0;
    for (const auto& name : kCheckNames) {
      const Expect& e = expected[name];
      // For a failed socket check this is "FAIL socket", the start of its line.
      std::string head = word.at(e.status) + " " + name;
      size_t found = t.out.find(head, at);
      ASSERT_NE(found, std::string::npos) << head << "\n" << t.out;
      std::string shown = t.out.substr(found, t.out.find('\n', found) - found);
      EXPECT_NE(shown.find(e.detail), std::string::npos) << t.out;
      at = found + head.size();
      if (e.status == "fail") {
        // The hint has to be on the very next line, so a hint printed under another check does not
        // count.
        size_t next = t.out.find('\n', found) + 1;
        std::string hintLine = t.out.substr(next, t.out.find('\n', next) - next);
        EXPECT_NE(hintLine.find("hint: "), std::string::npos) << t.out;
        EXPECT_NE(hintLine.find(e.hint), std::string::npos) << t.out;
      }
    }
  }

  TestController controller;
};

// Takes the expected socket failure and adds what follows from it. The controller is left out on
// purpose: it does not depend on the daemon, so expectReport demands "ok" for it.
std::map<std::string, Expect> withoutDaemon(std::map<std::string, Expect> socket) {
  for (const char* name : {"version", "sign-in", "connection", "exit-node", "dns"}) {
    socket[name] = {"skip", "needs the daemon", ""};
  }
  // The daemon check is blocked by the socket itself and says so; the checks above are blocked one
  // step later and name the daemon.
  socket["daemon"] = {"skip", "needs the socket", ""};
  socket["pexa"] = {"skip", "orvpexa is not installed", ""};
  return socket;
}

TEST_F(DoctorE2e, AllGoodAgainstTheSimulator) {
  // The checks not listed below (daemon, version, exit-node, dns) must pass against the simulator
  // as well.
  testing_support::SimProcess sim({"--state", "Running"});
  ASSERT_TRUE(sim.ready());
  expectReport(
      {"--socket", sim.socketPath()},
      {{"socket", {"ok", sim.socketPath() + " (from --socket)", ""}},
       {"sign-in", {"ok", "Connected (Running)", ""}},
       {"connection", {"ok", "connected as 100.101.102.103", ""}},
       {"controller", {"ok", "https://" + controller.hostPort() + ": certificate verified", ""}},
       {"pexa", {"skip", "orvpexa is not installed", ""}}},
      options());
  // The controller was only connected to: no request reached it.
  EXPECT_TRUE(controller.requests().empty());
}

TEST_F(DoctorE2e, SocketTroubles) {
  TempDir dir;
  // A socket whose daemon is gone: bound, then closed without removing it.
  const std::string stale = dir.file("stale.sock");
  ::close(testing_support::listenOnUnixSocket(stale, 1));
  ::mkdir(dir.file("dir.sock").c_str(), 0700);
  std::ofstream(dir.file("file.sock")) << "x";
  ::mkdir(dir.file("xdg").c_str(), 0700);
  ::close(testing_support::listenOnUnixSocket(dir.file("xdg/orvd.sock"), 1));

  struct Case {
    const char* name;
    // Empty for the per-user case, so that the socket is found through XDG_RUNTIME_DIR and the
    // detail names that source.
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    Expect socket;
  } cases[] = {
      {"nothing there",
       {"--socket", dir.file("none.sock")},
       {},
       {"fail", dir.file("none.sock") + " (from --socket): not found", "orvd is not running"}},
      {"stale socket",
       {"--socket", stale},
       {},
       {"fail", "no daemon accepts on (connection refused)", "orvd is not running"}},
      {"stale per-user socket",
       {},
       {{"XDG_RUNTIME_DIR", dir.file("xdg")}},
       {"fail", dir.file("xdg/orvd.sock") + " (from XDG_RUNTIME_DIR)",
        "a per-user socket left behind hides the system daemon"}},
      {"a directory",
       {"--socket", dir.file("dir.sock")},
       {},
       {"fail", dir.file("dir.sock") + " is a directory, not a socket", "give --socket"}},
      {"a regular file",
       {"--socket", dir.file("file.sock")},
       {},
       {"fail", dir.file("file.sock") + " is a regular file, not a socket", "give --socket"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectReport(c.args, withoutDaemon({{"socket", c.socket}}), options(c.env));
  }
}

TEST_F(DoctorE2e, SocketThisUserMayNotUse) {
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv not installed";
  // Only root can switch to another user with setpriv.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  // A live daemon listens here, so the failure comes from the file's mode and not from a missing
  // listener.
  FakeDaemon daemon(dir.file("orvd.sock"));
  // Connecting to a Unix socket needs write permission on its file, which 0600 leaves to the
  // owner.
  ASSERT_EQ(::chmod(daemon.socketPath().c_str(), 0600), 0);
  ::mkdir(dir.file("locked").c_str(), 0700);
  TempDir bin;
  const std::string tool = testing_support::orvctlForAnotherUser(bin);
  RunOptions opts = options({{"PATH", "/usr/bin:/bin"}});
  // Without --clear-groups the process would keep root's supplementary groups, and the 0660 case
  // below could then get through by group.
  opts.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  // The test CA must be readable by that user too.
  TempDir ca;
  ::chmod(ca.path().c_str(), 0755);
  std::filesystem::copy_file(TestController::caFile(), ca.file("ca.pem"));
  ::chmod(ca.file("ca.pem").c_str(), 0644);
  opts.env["SSL_CERT_FILE"] = ca.file("ca.pem");
  // A trial run: 127 is the usual status of a command that could not be found, which says nothing
  // about doctor, so the test is skipped.
  if (testing_support::runTarget(tool, {"--version"}, opts).exitCode == 127) {
    GTEST_SKIP() << "binary not reachable as an unprivileged user";
  }
  expectReport(
      {"--socket", daemon.socketPath()},
      withoutDaemon({{"socket", {"fail", "this user may not connect to it", "run with sudo"}}}),
      opts, tool);
  // Nothing was created at this path. The 0700 directory already stops the lookup, so the tool
  // cannot tell whether the socket exists and reports the permission.
  expectReport(
      {"--socket", dir.file("locked/orvd.sock")},
      withoutDaemon(
          {{"socket", {"fail", "cannot be looked up: permission denied", "run with sudo"}}}),
      opts, tool);
  // A socket the group may use names the group.
  ASSERT_EQ(::chmod(daemon.socketPath().c_str(), 0660), 0);
  // The group bits are what changes the hint: with 0600 membership would not help, with 0660 it
  // does. The file belongs to root's group, as the test runs as root.
  expectReport({"--socket", daemon.socketPath()},
               withoutDaemon({{"socket",
                               {"fail", "this user may not connect to it",
                                "run with sudo, or as a member of the group root"}}}),
               opts, tool);
  // The refused runs never got as far as a call.
  EXPECT_TRUE(daemon.calls().empty());
}

// The daemon's one call carries its own limit, well inside the whole run's.
TEST_F(DoctorE2e, AsksTheDaemonOnceWithItsLimit) {
  FakeDaemon daemon;
  daemon.status.set_state("Running");
  daemon.status.set_version("1.1.3");
  daemon.status.set_self_ip("100.64.0.1");
  expectReport({"--socket", daemon.socketPath()}, {{"pexa", {"skip", "not installed", ""}}},
               options());
  auto calls = daemon.calls();
  ASSERT_EQ(calls.size(), 2u);  // one run per form
  for (const auto& call : calls) {
    EXPECT_EQ(call.method, "GetStatus");
    // The limit is checked on the call as the daemon received it, in both runs.
    testing_support::expectLimit(call, 5s);
  }
}

TEST_F(DoctorE2e, DaemonThatHangs) {
  TempDir dir;
  // Both sockets pass the socket check, with different details, and then fail the daemon check at
  // its time limit.
  RawUnixListener silent(dir.file("silent.sock"), RawUnixListener::Mode::Silent);
  RawUnixListener full(dir.file("full.sock"), RawUnixListener::Mode::Full);
  // Both forms of both sockets at once, so that the test waits one limit.
  auto report = [&](const std::string& sock, const Expect& socket) {
    // Captures by value because `sock` and `socket` refer to temporaries of the calls below, which
    // are gone before the task ends.
    return std::async(std::launch::async, [=, this] {
      expectReport(
          {"--socket", sock},
          {{"socket", socket},
           {"daemon", {"fail", "code = DeadlineExceeded", "did not answer within 5 seconds"}},
           {"version", {"skip", "needs the daemon", ""}},
           {"sign-in", {"skip", "needs the daemon", ""}},
           {"connection", {"skip", "needs the daemon", ""}},
           {"exit-node", {"skip", "needs the daemon", ""}},
           {"dns", {"skip", "needs the daemon", ""}},
           {"pexa", {"skip", "not installed", ""}}},
          options());
    });
  };
  auto a = report(silent.socketPath(), {"ok", "a socket that accepts this user", ""});
  auto b = report(full.socketPath(), {"ok", "not taking connections yet", ""});
  // get() waits for the task and passes on an exception thrown in it. Both must finish before the
  // listeners they use are destroyed.
  a.get();
  b.get();
}

TEST_F(DoctorE2e, StateWords) {
  struct Case {
    // Shown as the state's wording followed by the raw word in brackets. An unknown state is its
    // own wording: "Odd\x1b[2J\xff" becomes "Odd?[2J?", since only the escape byte and the invalid
    // byte are replaced, and it then appears twice.
    std::string state;
    Expect signIn;
    Expect connection;
  } cases[] = {
      {"Running", {"ok", "Connected (Running)", ""}, {"ok", "connected as 100.64.0.1", ""}},
      {"Starting", {"ok", "Connecting... (Starting)", ""}, {"fail", "connecting", "wait"}},
      {"NeedsLogin",
       {"fail", "Not logged in (run: orvctl login) (NeedsLogin)", "`orvctl login`"},
       {"skip", "needs the sign-in", ""}},
      {"NeedsMachineAuth",
       {"fail", "Waiting for admin approval", "the controller's admin"},
       {"skip", "needs the sign-in", ""}},
      {"Stopped", {"fail", "Stopped (Stopped)", "`orvctl up`"}, {"skip", "needs the sign-in", ""}},
      {"NoBackend",
       {"fail", "Backend initialization failed", "restart orvd"},
       {"skip", "needs the sign-in", ""}},
      // A word from outside is cleaned where it is shown.
      {"Odd\x1b[2J\xff",
       {"fail", "Odd?[2J? (Odd?[2J?)", "does not know"},
       {"skip", "needs the sign-in", ""}},
  };
  // One daemon serves all the cases and only its state changes. The address is set throughout, so
  // a skipped connection check follows from the state and not from a missing address.
  FakeDaemon daemon;
  daemon.status.set_self_ip("100.64.0.1");
  daemon.status.mutable_prefs()->set_dns_mode("direct");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    daemon.status.set_state(c.state);
    expectReport({"--socket", daemon.socketPath()},
                 {{"sign-in", c.signIn},
                  {"connection", c.connection},
                  {"dns", {"ok", "mode direct", ""}},
                  {"pexa", {"skip", "not installed", ""}}},
                 options());
  }
}

TEST_F(DoctorE2e, WhatTheDaemonReports) {
  FakeDaemon daemon;
  // Builds a fresh, healthy status for each case, so that one case's change does not leak into the
  // next. Its 1.1.0 against the tool's 1.1.10 also shows that a different patch number passes,
  // while 1.2.0 fails.
  auto base = [] {
    pb::GetStatusResponse s;
    s.set_state("Running");
    s.set_self_ip("100.64.0.1");
    s.set_version("1.1.0");
    return s;
  };
  struct Case {
    const char* name;
    std::function<void(pb::GetStatusResponse&)> change;
    std::map<std::string, Expect> expected;
  } cases[] = {
      {"connected without an address",
       [](pb::GetStatusResponse& s) { s.clear_self_ip(); },
       {{"connection", {"fail", "no address for this node", "orvctl down"}}}},
      {"another minor version",
       [](pb::GetStatusResponse& s) { s.set_version("1.2.0"); },
       {{"version", {"fail", "orvd 1.2.0, orvctl 1.1.10", "commands may not match"}}}},
      {"another major version, a text from outside",
       [](pb::GetStatusResponse& s) { s.set_version("2.0\x1b]0;x\a"); },
       {{"version", {"fail", "orvd 2.0?]0;x?, orvctl", "commands may not match"}}}},
      {"no version",
       [](pb::GetStatusResponse& s) { s.clear_version(); },
       {{"version", {"ok", "orvd (none)", ""}}}},
      {"exit node online",
       [](pb::GetStatusResponse& s) {
         // The check finds the peer whose stable id equals the one in the preferences. Without
         // such a peer or a host name, as in the last case, the bare id is shown.
         s.mutable_prefs()->set_exit_node_id("nGW");
         s.mutable_prefs()->set_exit_node_host_name("gw");
         auto* p = s.add_peers();
         p->set_stable_id("nGW");
         p->set_online(true);
       },
       {{"exit-node", {"ok", "gw (online)", ""}}}},
      {"exit node gone",
       [](pb::GetStatusResponse& s) { s.mutable_prefs()->set_exit_node_id("nX"); },
       {{"exit-node", {"fail", "nX is not among the peers", "orvctl set --exit-node"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    daemon.status = base();
    c.change(daemon.status);
    auto expected = c.expected;
    // emplace leaves an entry the case already has, so a case could set its own expectation for
    // these two checks.
    expected.emplace("pexa", Expect{"skip", "not installed", ""});
    expected.emplace("dns", Expect{"ok", "no mode reported", ""});
    expectReport({"--socket", daemon.socketPath()}, expected, options());
  }
}

TEST_F(DoctorE2e, ExitNodeOfflineInTheSimulator) {
  testing_support::SimProcess sim({"--state", "Running"});
  ASSERT_TRUE(sim.ready());
  // Sets the exit node through the tool itself, so the doctor run reads back what the simulator
  // stored.
  auto set =
      testing_support::orvctl({"--socket", sim.socketPath(), "set", "--exit-node", "exit-fra"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  expectReport({"--socket", sim.socketPath()},
               {{"exit-node",
                 {"fail", "exit-fra is offline",
                  "internet traffic will fail; pick another with `orvctl set --exit-node`"}},
                {"pexa", {"skip", "not installed", ""}}},
               options());
}

TEST_F(DoctorE2e, ControllerTroubles) {
  FakeDaemon daemon;
  daemon.status.set_state("Running");
  daemon.status.set_self_ip("100.64.0.1");
  const std::string url = "https://" + controller.hostPort();
  // The daemon stays healthy in all these runs, so the controller check is the one that decides
  // the outcome.
  auto report = [&](const std::map<std::string, std::optional<std::string>>& env,
                    const Expect& expect) {
    expectReport(
        {"--socket", daemon.socketPath()},
        {{"controller", expect}, {"dns", {"ok", "", ""}}, {"pexa", {"skip", "not installed", ""}}},
        options(env));
  };
  {
    SCOPED_TRACE("untrusted certificate");
    // A second authority that did not sign the controller's certificate; trusting only it makes
    // the verification fail.
    testing_support::TestPki other;
    report({{"SSL_CERT_FILE", other.caFile()}},
           {"fail", url + ": certificate not trusted", "SSL_CERT_FILE or SSL_CERT_DIR"});
  }
  {
    SCOPED_TRACE("refusing proxy, its credentials never shown");
    ConnectProxy proxy(ConnectProxy::Mode::Refuse);
    for (const char* var : {"https_proxy", "ALL_PROXY"}) {
      SCOPED_TRACE(var);
      // The proxy is given with credentials but expected without them, and expectReport also
      // searches both outputs for "secret".
      report({{var, proxy.url("user:secret@")}},
             {"fail",
              url + ": the proxy \"" + proxy.url() + "\" (from " + var +
                  ") refused the connection (status 403)",
              "no_proxy"});
    }
    // Two variables, each run in both forms, with one CONNECT per run.
    EXPECT_EQ(proxy.tunnelsAsked(), 4);
    // The proxy is not used for a host no_proxy names.
    report({{"https_proxy", proxy.url()}, {"no_proxy", "127.0.0.1"}},
           {"ok", "certificate verified, no proxy", ""});
  }
  {
    SCOPED_TRACE("the proxy in use is named");
    ConnectProxy proxy(ConnectProxy::Mode::Tunnel);
    report({{"https_proxy", proxy.url("user:secret@")}},
           {"ok",
            url + ": certificate verified through proxy \"" + proxy.url() + "\" (from https_proxy)",
            ""});
    // One report in two forms. Without this count, a run that went past the proxy would show only
    // in the wording.
    EXPECT_EQ(proxy.tunnelsAsked(), 2);
    // Through the tunnel the controller's certificate is still checked.
    testing_support::TestPki other;
    report(
        {{"https_proxy", proxy.url()}, {"SSL_CERT_FILE", other.caFile()}},
        {"fail",
         url + " through proxy \"" + proxy.url() + "\" (from https_proxy): certificate not trusted",
         "SSL_CERT_FILE"});
  }
  {
    SCOPED_TRACE("controller down");
    controller.stop();
    report({}, {"fail", url + ": unreachable", "check the network"});
    // Started again before its recorded requests are read below.
    controller.start();
  }
  // None of the runs, through a proxy or direct, sent the controller an HTTP request.
  EXPECT_TRUE(controller.requests().empty());
}

// The controller's address as typed and the daemon's error reach the
// report cleaned, and a user name and password in the address never do.
TEST_F(DoctorE2e, TextsFromOutside) {
  FakeDaemon daemon;
  daemon.onGetStatus = [](const pb::GetStatusRequest&, pb::GetStatusResponse*) {
    // The escape byte becomes one "?", and U+202E, three bytes in UTF-8, also becomes just one, as
    // the expected detail below shows.
    return grpc::Status(grpc::StatusCode::INTERNAL, "bad\x1b[2Jthing\u202e");
  };
  auto run = [&](const std::string& endpoint) {
    auto r = testing_support::orvctl(
        {"--socket", daemon.socketPath(), "doctor", "--login-endpoint", endpoint, "-f", "json"},
        options());
    // The daemon check fails in each of these runs, so the status is 1 even where the controller
    // check passes.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
    return nlohmann::json::parse(r.out, nullptr, false);
  };
  auto doc = run("user:secret@" + controller.hostPort());
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_EQ(doc["checks"][1]["detail"], "rpc error: code = Internal desc = bad?[2Jthing?");
  EXPECT_EQ(doc["checks"][7]["status"], "ok");
  // rfind with position 0 can match only at the start, so this is a prefix test; the credentials
  // must be gone from the address shown.
  EXPECT_EQ(doc["checks"][7]["detail"].get<std::string>().rfind(
                "https://" + controller.hostPort() + ": certificate verified", 0),
            0u);
  doc = run("127.0.0.1:1/a\x1b]0;x\a\xff");
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_EQ(
      doc["checks"][7]["detail"].get<std::string>().rfind("https://127.0.0.1:1/a?]0;x??: ", 0), 0u)
      << doc.dump();
  // A host that has no ASCII form is refused before anything is sent.
  doc =
      run("b\xff"
          "ad.example");
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_EQ(doc["checks"][7]["status"], "fail");
  EXPECT_EQ(doc["checks"][7]["detail"].get<std::string>().rfind("\"https://b?ad.example\": ", 0),
            0u)
      << doc.dump();
  // The fault lies in the address itself, so the hint points there and not to the network.
  EXPECT_EQ(doc["checks"][7]["hint"], "check the controller's address");
}

TEST_F(DoctorE2e, Pexa) {
  TempDir bin;
  const std::string orvpexa = bin.file("orvpexa");
  // Does nothing when run; what the cases vary is whether an executable of this name is on PATH.
  std::ofstream(orvpexa) << "#!/bin/sh\n";
  ::chmod(orvpexa.c_str(), 0755);
  const std::string withPexa = bin.path() + ":/usr/bin:/bin";
  FakeDaemon daemon;
  struct Case {
    const char* name;
    std::string path;
    // An empty function is not the same as nullptr: it leaves a pexa part with default values,
    // which reads as the integration being off.
    std::function<void(pb::Pexa&)> pexa;  // nullptr: no pexa part
    Expect expect;
  } cases[] = {
      {"not installed, integration off",
       "/usr/bin:/bin",
       [](pb::Pexa&) {},
       {"skip", "orvpexa is not installed", ""}},
      {"not installed, integration on",
       "/usr/bin:/bin",
       [](pb::Pexa& p) { p.set_enabled(true); },
       {"fail", "orvpexa is not found on PATH", "install orvpexa"}},
      {"installed, daemon silent about it",
       withPexa,
       nullptr,
       {"ok", "the daemon does not report it", ""}},
      {"installed, integration off",
       withPexa,
       [](pb::Pexa&) {},
       {"ok", "the integration is off", ""}},
      {"unreachable",
       withPexa,
       [](pb::Pexa& p) {
         p.set_enabled(true);
         // The line feed at the end must come out as "?", or the daemon's text could break the
         // report's line.
         p.set_last_poll_error("dial unix /x: refused\n");
       },
       {"fail", "the daemon cannot reach orvpexa: dial unix /x: refused?", "start orvpexa"}},
      {"not ready",
       withPexa,
       [](pb::Pexa& p) {
         p.set_enabled(true);
         p.set_pexa_reachable(true);
       },
       {"fail", "reachable but not ready", "orvctl pexa status"}},
      {"ready",
       withPexa,
       [](pb::Pexa& p) {
         p.set_enabled(true);
         p.set_pexa_reachable(true);
         p.set_pexa_ready(true);
         p.set_mcp_endpoint("http://100.64.0.1:8808/mcp");
       },
       {"ok", "reachable and ready, MCP endpoint http://100.64.0.1:8808/mcp", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the pexa part of the case before; without this the nullptr case would still see one.
    daemon.status.Clear();
    daemon.status.set_state("Running");
    daemon.status.set_self_ip("100.64.0.1");
    // mutable_pexa() creates the part even if the function then sets nothing, so it is called only
    // for cases that want one.
    if (c.pexa) c.pexa(*daemon.status.mutable_pexa());
    expectReport({"--socket", daemon.socketPath()}, {{"pexa", c.expect}, {"dns", {"ok", "", ""}}},
                 options({{"PATH", c.path}}));
  }
}

// The report is written out before the error line, so that a terminal,
// which shows both streams, ends with the line; a report that cannot be
// written is the failure named.
TEST_F(DoctorE2e, ReportBeforeTheErrorLine) {
  // Only the socket check fails here, so the error line is short and known in full.
  const std::vector<std::string> args = {"--socket", "/nonexistent/orvd.sock", "doctor",
                                         "--login-endpoint", controller.hostPort()};
  RunOptions both = options();
  // The tool and its arguments follow as "$@", and the last "sh" fills $0. Both streams share one
  // pipe, so their order can be checked.
  both.prefix = {"/bin/sh", "-c", "\"$@\" 2>&1", "sh"};
  auto r = testing_support::orvctl(args, both);
  EXPECT_EQ(r.exitCode, 1);
  ASSERT_TRUE(r.out.starts_with("FAIL socket")) << r.out;
  // The pexa check is the last of the report, so its line must be directly followed by the error
  // line.
  EXPECT_TRUE(
      r.out.ends_with("skip pexa        orvpexa is not installed (it is optional)\n"
                      "Error: 1 check failed: socket\n"))
      << r.out;
  RunOptions closed = options();
  // ">&-" starts the tool with standard output closed, so writing the report fails.
  closed.prefix = {"/bin/sh", "-c", "\"$@\" >&-", "sh"};
  r = testing_support::orvctl(args, closed);
  EXPECT_EQ(r.exitCode, 1);
  // The write error takes the place of the "1 check failed" line.
  EXPECT_EQ(r.err, "Error: write /dev/stdout: Bad file descriptor\n");
}

// A terminal gets a mark per line; a dumb one, a pipe, the words.
TEST_F(DoctorE2e, MarksOnATerminal) {
  ORV_SKIP_IF_MISSING(testing_support::ptyMissing());
  FakeDaemon daemon;
  daemon.status.set_state("Stopped");
  const std::vector<std::string> args = {"--socket", daemon.socketPath(), "doctor",
                                         "--login-endpoint", controller.hostPort()};
  // A TERM passed here overrides the nullopt that options() sets.
  RunOptions tty = options({{"TERM", "xterm"}});
  tty.terminalColumns = 100;
  auto r = testing_support::orvctl(args, tty);
  EXPECT_EQ(r.exitCode, 1);
  // The mark is followed by the sequence that resets the colour and then the name, so the colour
  // covers the mark alone.
  EXPECT_NE(r.out.find("\u2713\x1b[0m socket"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\u2717\x1b[0m sign-in"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
  // The terminal stays and only TERM changes, so the words must come back because of TERM and not
  // because the output is a pipe.
  tty.env["TERM"] = "dumb";
  r = testing_support::orvctl(args, tty);
  EXPECT_NE(r.out.find("FAIL sign-in"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
}

}  // namespace
