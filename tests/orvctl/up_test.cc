// `orvctl up`, `down` and `logout` end to end: the built binary against a
// real server of the protocol; what the user sees, which calls the daemon
// got, and the time limit of each.
#include "orvctl/up.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "support/fake_daemon.h"
#include "support/run.h"

using testing_support::Event;
using testing_support::EventScript;
using testing_support::FakeDaemon;
using testing_support::RunResult;

namespace pb = orv::daemon::v1;
using namespace std::chrono_literals;
using Methods = std::vector<std::string>;

namespace {

// (The run helper shadows the namespace of the program in this file.)
using testing_support::orvctl;

// The exact text up prints when the daemon needs a sign-in. It is expected on stdout with an empty
// stderr, although the exit status is 1.
const std::string kSignIn = "Authentication required. Sign in at:\n\n    https://" +
                            std::string(ORV_DEFAULT_CONTROLLER_HOST) + "/login\n\n";

using testing_support::expectLimit;

// Fixture with a daemon that is signed in but stopped and whose events lead to Running. Tests
// change daemon.status, daemon.events or the handlers before they start the command.
class Connect : public ::testing::Test {
 protected:
  // End::Hold keeps the stream open after Running, so the client has to stop by itself on that
  // event; one that waited for the end of the stream would run into its time limit.
  Connect() {
    daemon.status.set_state("Stopped");
    // Like the daemon: first the current state, then the way to Running.
    daemon.events = EventScript{{{"state", R"({"state":"Stopped"})"},
                                 {"state", R"({"state":"Starting"})", 10ms},
                                 {"state", R"({"state":"Running"})", 10ms}},
                                EventScript::End::Hold};
  }
  RunResult run(std::vector<std::string> args) {
    // The socket goes right behind the command word: {"up", "--dns-mode", "fast"} becomes up
    // --socket PATH --dns-mode fast. args must hold at least the command, since begin() + 1 is not
    // valid on an empty vector.
    args.insert(args.begin() + 1, {"--socket", daemon.socketPath()});
    return testing_support::orvctlInProcess(args);
  }
  FakeDaemon daemon;
};

// The built binary: exit status and error line are the behaviour.
class ConnectErrorsE2e : public Connect {};

TEST_F(Connect, UpWaitsForRunningAndShowsTheAddress) {
  daemon.status.set_self_ip("100.64.0.7");
  auto r = run({"up"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Connecting...\nConnected. IP: 100.64.0.7\n");
  // The first GetStatus decides whether a sign-in is needed, and the last one fetches the address
  // for the closing line. The indexes into calls below follow this order.
  EXPECT_EQ(daemon.methods(), (Methods{"GetStatus", "Up", "WatchEvents", "GetStatus"}));
  auto calls = daemon.calls();
  expectLimit(calls[0], 5s);
  expectLimit(calls[1], 60s);
  // The wait runs on the limit of Up (connectAndWait below shows that it is one
  // limit); the time left that a server sees is only good to about 100 ms.
  expectLimit(calls[2], 60s);
  EXPECT_LE(*calls[2].deadline, *calls[1].deadline + 100ms);
  expectLimit(calls[3], 3s);
}

// One limit covers Up and the wait: a slow Up leaves the wait only what is
// left of it.
TEST_F(Connect, ConnectAndWaitSharesOneLimitBetweenUpAndTheWait) {
  // Up uses 800 ms of the 1000 ms limit and the script stops at Starting, so about 200 ms are left
  // for a wait that can only time out.
  daemon.onUp = [] {
    std::this_thread::sleep_for(800ms);
    return grpc::Status::OK;
  };
  daemon.events = EventScript{{{"state", R"({"state":"Starting"})"}}, EventScript::End::Hold};
  auto client = std::make_unique<orv::rpc::DaemonServiceClient>(daemon.socketPath());
  orv::Context background;
  auto start = orv::Clock::now();
  auto ctx = background.withTimeout(1000ms);
  std::ostringstream out;
  // Calling connectAndWait directly allows a limit of one second where the command uses 60 s. It
  // also skips the sign-in check, which is why no GetStatus appears in the list of methods below.
  auto st = ::orvctl::connectAndWait(ctx, *client, out);
  auto elapsed = orv::Clock::now() - start;
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "timed out waiting for the daemon: context deadline exceeded");
  // The lower bound leaves 10 ms for timer inaccuracy and shows that the wait used up the
  // remaining time instead of failing early.
  EXPECT_GE(elapsed, 990ms);
  EXPECT_LT(elapsed, 1500ms);  // not 800 ms + a fresh 1000 ms
  EXPECT_EQ(daemon.methods(), (Methods{"Up", "WatchEvents"}));
}

// The closing address query has 3 s of its own however little of the
// connect limit is left when "Running" comes.
TEST_F(Connect, AddressQueryHasItsOwnLimitAtTheEndOfTheConnectLimit) {
  daemon.status.set_self_ip("100.64.0.7");
  daemon.events = EventScript{{{"state", R"({"state":"Running"})"}}, EventScript::End::Hold};
  auto client = std::make_unique<orv::rpc::DaemonServiceClient>(daemon.socketPath());
  orv::Context background;
  auto ctx = background.withTimeout(1000ms);
  std::ostringstream out;
  ASSERT_TRUE(::orvctl::connectAndWait(ctx, *client, out).has_value());
  EXPECT_EQ(out.str(), "Connecting...\nConnected. IP: 100.64.0.7\n");
  ASSERT_EQ(daemon.methods(), (Methods{"Up", "WatchEvents", "GetStatus"}));
  // The context had at most one second left when the query was sent, so a limit of 3 s cannot have
  // been derived from it.
  expectLimit(daemon.calls()[2], 3s);
}

TEST_F(ConnectErrorsE2e, UpNeverSignsIn) {
  // The second set would need a node lookup and a SetPrefs call. Expecting the same single
  // GetStatus for both sets shows that the sign-in check comes before any setting is resolved or
  // sent.
  const std::vector<std::string> flagSets[] = {{}, {"--accept-subnet-router", "--exit-node", "gw"}};
  for (std::string state : {"NoState", "NeedsLogin", "NoBackend"}) {
    for (const auto& flags : flagSets) {
      // A fresh daemon for each of the six combinations, so that methods() holds the calls of one
      // run only.
      FakeDaemon d;
      d.status.set_state(state);
      std::vector<std::string> args{"up", "--socket", d.socketPath()};
      args.insert(args.end(), flags.begin(), flags.end());
      auto r = orvctl(args);
      EXPECT_EQ(r.exitCode, 1) << state;
      EXPECT_EQ(r.out, kSignIn) << state;
      EXPECT_EQ(r.err, "") << state;
      EXPECT_EQ(d.methods(), Methods{"GetStatus"}) << state;
    }
  }

  // An invalid settings flag is reported instead; the daemon is not asked.
  daemon.status.set_state("NeedsLogin");
  // The state would lead to the sign-in text, so an empty stdout together with no calls shows that
  // flag values are checked before the daemon is contacted.
  auto bad = run({"up", "--dns-mode", "fast"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "Error: invalid DNS mode \"fast\" (valid values: auto, systemd-resolved, direct, "
            "none)\n");
  EXPECT_TRUE(daemon.calls().empty());
}

TEST_F(Connect, EmptyStateCountsAsSignedIn) {
  // An empty state is not among those that ask for a sign-in, so up goes on and the scripted
  // events take it to Running. No self_ip is set, hence the closing line without an address.
  daemon.status.set_state("");
  auto r = run({"up"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Connecting...\nConnected.\n");
}

TEST_F(Connect, SettingsAreAppliedBeforeConnecting) {
  // The reply deliberately contradicts the request: the flag asks for true and the daemon answers
  // false. The printed "disabled" can therefore only come from the response.
  daemon.onSetPrefs = [](const pb::SetPrefsRequest&, pb::SetPrefsResponse* resp) {
    resp->set_accept_routes(false);  // the daemon's word counts
    resp->set_exit_node_id("stable-gw");
    return grpc::Status::OK;
  };
  // The flag names the peer by host name while the request must carry its stable ID, so the lookup
  // has to turn "gw" into "stable-gw".
  auto* gw = daemon.status.add_peers();
  gw->set_host_name("gw");
  gw->set_stable_id("stable-gw");
  gw->set_exit_node_option(true);
  auto r = run({"up", "--accept-subnet-router", "--exit-node", "gw"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Accepting subnet routes from other nodes: disabled.\n"
            "Using exit node: stable-gw\n"
            "Connecting...\n"
            "Connected.\n");
  // The second GetStatus is the exit node lookup, made only when such a flag is given, and it has
  // a limit of 15 s like SetPrefs. Settings come before Up, so a refused setting leaves the tunnel
  // as it was.
  EXPECT_EQ(daemon.methods(),
            (Methods{"GetStatus", "GetStatus", "SetPrefs", "Up", "WatchEvents", "GetStatus"}));
  auto calls = daemon.calls();
  expectLimit(calls[1], 15s);
  expectLimit(calls[2], 15s);
  auto req = daemon.lastRequest<pb::SetPrefsRequest>("SetPrefs");
  ASSERT_TRUE(req);
  EXPECT_TRUE(req->has_accept_routes() && req->accept_routes());
  EXPECT_EQ(req->exit_node_id(), "stable-gw");
  // A setting without a flag must be absent from the request, not sent as an empty value.
  EXPECT_FALSE(req->has_hostname());
}

TEST_F(Connect, FailingAddressQueryStillSucceeds) {
  // The handler runs on a thread of the server, hence the atomic. Call 0 is the sign-in check and
  // has to succeed; the next one is the address query, which gets the error.
  std::atomic<int> n{0};
  daemon.onGetStatus = [&](const pb::GetStatusRequest&, pb::GetStatusResponse* resp) {
    if (n++ == 0) {
      resp->set_state("Stopped");
      return grpc::Status::OK;
    }
    return grpc::Status(grpc::StatusCode::INTERNAL, "gone");
  };
  auto r = run({"up"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Once Running has been reached, a failed query costs only the address in the last line. Neither
  // the exit status nor stderr mentions it.
  EXPECT_EQ(r.out, "Connecting...\nConnected.\n");
}

TEST_F(ConnectErrorsE2e, DaemonErrorsEndUpUnchanged) {
  // One way for up to fail: arrange prepares the daemon, and methods tells how far the command got
  // before it stopped.
  struct Case {
    std::function<void(FakeDaemon&)> arrange;
    std::vector<std::string> flags;
    std::string out;
    std::string err;
    Methods methods;
  };
  const Case cases[] = {
      {[](FakeDaemon& d) {
         d.onGetStatus = [](const pb::GetStatusRequest&, pb::GetStatusResponse*) {
           return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "not yours");
         };
       },
       {},
       "",
       "Error: rpc error: code = PermissionDenied desc = not yours\n",
       {"GetStatus"}},
      {[](FakeDaemon& d) {
         // The route "x" reaches the daemon unchecked, so its refusal is what the user sees. There
         // is a single GetStatus because no exit node has to be looked up.
         d.onSetPrefs = [](const pb::SetPrefsRequest&, pb::SetPrefsResponse*) {
           return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "bad route \"x\"");
         };
       },
       {"--advertise-subnet-router", "x"},
       "",
       "Error: rpc error: code = InvalidArgument desc = bad route \"x\"\n",
       {"GetStatus", "SetPrefs"}},
      {[](FakeDaemon&) {},
       {"--exit-node", "nowhere"},
       "",
       "Error: exit node \"nowhere\" not found; use 'orvctl status' to see available exit "
       "nodes\n",
       {"GetStatus", "GetStatus"}},
      {[](FakeDaemon& d) {
         // The peer matches by name and offers itself as an exit node but has no stable ID. The
         // command must stop at the lookup instead of sending an empty ID, which would mean no
         // exit node.
         auto* p = d.status.add_peers();
         p->set_host_name("gw");
         p->set_exit_node_option(true);
       },
       {"--exit-node", "gw"},
       "",
       "Error: failed to resolve exit node \"gw\": the daemon reports no stable ID for it\n",
       {"GetStatus", "GetStatus"}},
      {[](FakeDaemon& d) {
         // Connecting... is printed only after Up has succeeded, so stdout stays empty when the
         // call is refused.
         d.onUp = [] { return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "no key"); };
       },
       {},
       "",
       "Error: rpc error: code = FailedPrecondition desc = no key\n",
       {"GetStatus", "Up"}},
      {[](FakeDaemon& d) {
         // End::Finish closes the stream after Starting. Up has gone through by then, so this is
         // the one case with text on stdout, and the end of the stream counts as an error even
         // though the server closed it normally.
         d.events = EventScript{{{"state", R"({"state":"Starting"})"}}, EventScript::End::Finish};
       },
       {},
       "Connecting...\n",
       "Error: event stream closed: EOF\n",
       {"GetStatus", "Up", "WatchEvents"}},
  };
  for (const auto& c : cases) {
    FakeDaemon d;
    // Set before arrange runs, so that a case starts from a signed-in daemon and may still
    // override the state.
    d.status.set_state("Stopped");
    c.arrange(d);
    std::vector<std::string> args{"up", "--socket", d.socketPath()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = orvctl(args);
    EXPECT_EQ(r.exitCode, 1) << c.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(d.methods(), c.methods) << c.err;
  }
}

TEST_F(ConnectErrorsE2e, DownAndLogout) {
  struct Case {
    std::string command;
    std::string line;
    std::chrono::seconds limit;
  };
  for (const Case& c :
       {Case{"down", "Disconnected.\n", 10s}, Case{"logout", "Logged out.\n", 30s}}) {
    FakeDaemon ok;
    auto r = orvctl({c.command, "--socket", ok.socketPath()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.line);
    EXPECT_EQ(r.err, "");
    std::string method = c.command == "down" ? "Down" : "Logout";
    // ASSERT rather than EXPECT, because the next line indexes calls()[0]. The single entry also
    // shows that neither command asks for the status first.
    ASSERT_EQ(ok.methods(), Methods{method});
    expectLimit(ok.calls()[0], c.limit);

    FakeDaemon failing;
    // Both handlers refuse, so one daemon serves whichever command the case runs.
    auto refuse = [] { return grpc::Status(grpc::StatusCode::INTERNAL, "stuck"); };
    failing.onDown = refuse;
    failing.onLogout = refuse;
    auto f = orvctl({c.command, "--socket", failing.socketPath()});
    EXPECT_EQ(f.exitCode, 1);
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.err, "Error: rpc error: code = Internal desc = stuck\n");

    // The error names the command it was found under, such as "orvctl down", and is about the
    // extra word; the refusal that this daemon would give does not appear.
    auto extra = orvctl({c.command, "--socket", failing.socketPath(), "now"});
    EXPECT_EQ(extra.err, "Error: unknown command \"now\" for \"orvctl " + c.command + "\"\n");
  }
}

}  // namespace
