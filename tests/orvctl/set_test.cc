// Applying settings: exit-node resolution against a real daemon server, and
// `orvctl set` end to end (what the daemon received, what the user saw).
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>

#include "settings/apply_prefs.h"
#include "support/fake_daemon.h"
#include "support/run.h"

using testing_support::FakeDaemon;
using testing_support::RunResult;
using testing_support::TempDir;

namespace pb = orv::daemon::v1;
using namespace std::chrono_literals;

namespace {

// Peers join the status reply in call order, and the exit-node tests lean on that order: the
// lookup takes the first match, so moving one call can change the expected id.
void addPeer(pb::GetStatusResponse& s, std::string name, std::string id, bool exit,
             bool self = false, bool online = true) {
  auto* p = s.add_peers();
  p->set_host_name(std::move(name));
  p->set_stable_id(std::move(id));
  p->set_exit_node_option(exit);
  p->set_is_self(self);
  p->set_online(online);
}

using testing_support::expectLimit;

// The request the daemon received is the one written in text form, field
// for field: a field set that should not be, or present where it should be
// absent, differs too.
void expectRequest(const pb::SetPrefsRequest& got, const std::string& want) {
  pb::SetPrefsRequest expected;
  // A failed ASSERT leaves this helper but not the test that called it, which goes on with its
  // next line.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(want, &expected)) << want;
  google::protobuf::util::MessageDifferencer differencer;
  std::string differences;
  // The report must be set up before Compare runs, since the differences are collected during the
  // comparison. With the expected message passed first, an added field is one the daemon received
  // but the test did not want.
  differencer.ReportDifferencesToString(&differences);
  EXPECT_TRUE(differencer.Compare(expected, got)) << differences;
}

// Calls the resolver directly with a client on the fake daemon's socket. The host name goes in
// through exit_node_id, and on success the same field holds the peer's stable id.
TEST(ResolveExitNode, PicksTheFirstOtherPeerOfferingItself) {
  FakeDaemon daemon;
  addPeer(daemon.status, "gw", "self-id", true, /*self=*/true);
  addPeer(daemon.status, "gw", "plain-id", false);
  addPeer(daemon.status, "gw", "exit-id", true, false, /*online=*/false);
  addPeer(daemon.status, "gw", "later-id", true);
  addPeer(daemon.status, "me", "me-id", true, /*self=*/true);
  addPeer(daemon.status, "nox", "nox-id", false);
  // A peer without an identifier cannot be named as exit node: an empty one
  // would order the daemon to use none.
  addPeer(daemon.status, "twin", "", true);
  addPeer(daemon.status, "twin", "twin-id", true);
  addPeer(daemon.status, "noid", "", true);
  auto client = std::make_unique<orv::rpc::DaemonServiceClient>(daemon.socketPath());
  orv::Context ctx;

  // A row fills either want or error; an empty error marks a lookup that has to succeed.
  struct Case {
    std::string host;
    std::string want;   // resolved id, or
    std::string error;  // the error
  };
  const std::string notFound = " not found; use 'orvctl status' to see available exit nodes";
  // For "gw" the first two peers fail on self and on the missing exit option, so the third gives
  // "exit-id" and "later-id" loses by position. "GW" and "gw " show that case and blanks count,
  // and "exit-id" that a stable id is not taken as a name. For "twin" the peer with the empty id
  // is passed over for the next one, while "noid" has no such second peer and gets its own error
  // instead of "not found".
  const Case cases[] = {
      // Self skipped, non-exit passed over, offline accepted, first wins.
      {"gw", "exit-id", ""},
      {"GW", "", "exit node \"GW\"" + notFound},
      {"gw ", "", "exit node \"gw \"" + notFound},
      {"me", "", "exit node \"me\"" + notFound},
      {"nox", "", "exit node \"nox\"" + notFound},
      {"exit-id", "", "exit node \"exit-id\"" + notFound},
      {"twin", "twin-id", ""},
      {"noid", "", "failed to resolve exit node \"noid\": the daemon reports no stable ID for it"},
  };
  for (const auto& c : cases) {
    // A fresh request for each row, because a successful lookup overwrites the name with the id.
    orv::daemon::v1::lite::SetPrefsRequest req;
    req.set_exit_node_id(c.host);
    auto st = orv::settings::resolveExitNode(ctx, *client, req);
    if (c.error.empty()) {
      ASSERT_TRUE(st) << c.host << ": " << st.error().message();
      EXPECT_EQ(req.exit_node_id(), c.want);
    } else {
      ASSERT_FALSE(st) << c.host;
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
  // Each of the eight rows costs one status query, the failing ones too, so no answer is kept
  // between lookups. The count is also the baseline for the check below that nothing more was
  // sent.
  EXPECT_EQ(daemon.methods().size(), std::size(cases));

  // Nothing to resolve: no call at all.
  orv::daemon::v1::lite::SetPrefsRequest none, unset;
  // Sets the field to an empty value, unlike the untouched request beside it. That presence has to
  // survive resolving, because a present, empty id is what tells the daemon to stop using an exit
  // node.
  unset.set_exit_node_id("");
  EXPECT_TRUE(orv::settings::resolveExitNode(ctx, *client, none));
  EXPECT_TRUE(orv::settings::resolveExitNode(ctx, *client, unset));
  EXPECT_TRUE(unset.has_exit_node_id());
  EXPECT_EQ(daemon.methods().size(), std::size(cases));

  // A failing status query is wrapped and keeps its cause.
  daemon.onGetStatus = [](const pb::GetStatusRequest&, pb::GetStatusResponse*) {
    // The handler stays installed on this daemon, so the lookups that need a working status query
    // come before it.
    return grpc::Status(grpc::StatusCode::INTERNAL, "status broke");
  };
  orv::daemon::v1::lite::SetPrefsRequest req;
  // The quote inside the name shows that the error line escapes it: g"w is printed as "g\"w".
  req.set_exit_node_id("g\"w");
  auto st = orv::settings::resolveExitNode(ctx, *client, req);
  ASSERT_FALSE(st);
  EXPECT_EQ(
      st.error().message(),
      "failed to resolve exit node \"g\\\"w\": rpc error: code = Internal desc = status broke");
  // The added text must not hide the cause: the RPC code can still be read from the wrapped error.
  EXPECT_EQ(st.error().findRpcCode(), grpc::StatusCode::INTERNAL);
}

// GoogleTest builds a new fixture for each test, so each one starts with its own daemon and an
// empty call log. The flags go after the socket option, which lets a test pass none at all or a
// stray word.
class SetCommand : public ::testing::Test {
 protected:
  RunResult set(std::vector<std::string> flags) {
    std::vector<std::string> args{"set", "--socket", daemon.socketPath()};
    args.insert(args.end(), flags.begin(), flags.end());
    return testing_support::orvctlInProcess(args);
  }
  // The built binary: exit status and error line are the behaviour.
  RunResult setBinary(std::vector<std::string> flags) {
    std::vector<std::string> args{"set", "--socket", daemon.socketPath()};
    args.insert(args.end(), flags.begin(), flags.end());
    return testing_support::orvctl(args);
  }
  FakeDaemon daemon;
};

// Adds nothing to the fixture; it gives the tests that run the built binary a suite name of their
// own.
class SetCommandErrorsE2e : public SetCommand {};

TEST_F(SetCommand, ReportsWhatTheDaemonAccepted) {
  auto r = set({"--dns-mode", "direct", "--accept-subnet-router", "--advertise-subnet-router",
                "10.0.0.0/24,10.1.0.0/16"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The lines keep the command's own order, not that of the flags: --dns-mode is given first and
  // reported last.
  EXPECT_EQ(r.out,
            "Subnet router: advertising 10.0.0.0/24, 10.1.0.0/16 (requires approval on the "
            "controller).\n"
            "Accepting subnet routes from other nodes: enabled.\n"
            "DNS mode: direct\n");
  EXPECT_EQ(daemon.methods(), std::vector<std::string>{"SetPrefs"});
  auto req = daemon.lastRequest<pb::SetPrefsRequest>("SetPrefs");
  ASSERT_TRUE(req);
  // The single comma-separated argument arrives as two routes. Settings without a flag must be
  // absent from the request, or the comparison fails.
  expectRequest(*req, R"(advertise_routes { routes: "10.0.0.0/24" routes: "10.1.0.0/16" }
                         accept_routes: true dns_mode: "direct")");
  expectLimit(daemon.calls()[0], 15s);
}

TEST_F(SetCommand, ClearingFlagsSendPresentEmptyValues) {
  daemon.onSetPrefs = [](const pb::SetPrefsRequest&, pb::SetPrefsResponse*) {
    return grpc::Status::OK;  // everything off, nothing in force
  };
  auto r = set({"--revoke-port-forward", "--unset-exit-node", "--revoke-exit-node",
                "--reject-subnet-router", "--revoke-subnet-router", "--dns-mode", "auto"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // A line is printed for each setting asked for, even when the reply leaves it empty. The DNS
  // mode is blank here although "auto" was sent, because the text comes from the reply.
  EXPECT_EQ(r.out,
            "Subnet router: not advertising any routes.\n"
            "Accepting subnet routes from other nodes: disabled.\n"
            "Exit node: not advertising.\n"
            "Exit node: none.\n"
            "DNS mode: \n"
            "Port forwarding: no rules.\n");
  // No exit node to look up: no GetStatus.
  EXPECT_EQ(daemon.methods(), std::vector<std::string>{"SetPrefs"});
  auto req = daemon.lastRequest<pb::SetPrefsRequest>("SetPrefs");
  ASSERT_TRUE(req);
  // Present and empty: the clearing values.
  expectRequest(*req, R"(advertise_routes {} accept_routes: false advertise_exit_node: false
                         exit_node_id: "" dns_mode: "auto" port_forwards {})");
}

// The reply differs from the request on purpose: "web" is asked for and "web-2" comes back, so a
// line built from the flags would fail the test.
TEST_F(SetCommand, LinesComeFromTheResponseInFixedOrder) {
  daemon.onSetPrefs = [](const pb::SetPrefsRequest&, pb::SetPrefsResponse* resp) {
    resp->set_hostname("web-2");
    resp->set_advertise_exit_node(true);
    resp->set_exit_node_id("nX1");
    resp->add_advertise_routes("10.9.0.0/16");  // not asked for: not reported
    auto* a = resp->add_port_forwards();
    a->set_listen_addr("0.0.0.0:2222");
    a->set_target_addr("10.0.0.5:22");
    auto* b = resp->add_port_forwards();
    b->set_listen_addr("[::]:8080");
    b->set_target_addr("\x1b[31mweb:80");  // daemon texts reach the terminal cleaned
    return grpc::Status::OK;
  };
  addPeer(daemon.status, "gw", "nX1", true);
  // The blank after the comma between the two rules is dropped: the second one arrives as
  // "8080:web:80".
  auto r = set({"--hostname", "web", "--port-forward", "2222:10.0.0.5:22, 8080:web:80",
                "--exit-node", "gw", "--advertise-exit-node"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Exit node: advertising (requires approval on the controller).\n"
            "Using exit node: nX1\n"
            "Port forwarding: 0.0.0.0:2222 -> 10.0.0.5:22\n"
            "Port forwarding: [::]:8080 -> ?[31mweb:80\n"
            "Hostname: web-2\n");
  // The name has to be resolved before the settings are sent, so GetStatus comes first and
  // SetPrefs carries "nX1" in place of "gw".
  EXPECT_EQ(daemon.methods(), (std::vector<std::string>{"GetStatus", "SetPrefs"}));
  auto req = daemon.lastRequest<pb::SetPrefsRequest>("SetPrefs");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->exit_node_id(), "nX1");
  EXPECT_EQ(req->port_forwards().rules_size(), 2);
  // Rules travel as the text the user typed; the listen and target addresses in the output come
  // from the daemon's reply.
  EXPECT_EQ(req->port_forwards().rules(1), "8080:web:80");
  // One limit covers both calls. The time left that a server sees is only
  // good to about 100 ms (the timeout travels rounded up), so allow for it.
  auto calls = daemon.calls();
  expectLimit(calls[0], 15s);
  expectLimit(calls[1], 15s);
  EXPECT_LE(*calls[1].deadline, *calls[0].deadline + 100ms);
}

TEST_F(SetCommandErrorsE2e, FailuresEndBeforeOrAtTheirStep) {
  // The methods are the calls this row alone adds; an empty list means the command failed before
  // it called the daemon.
  struct Case {
    std::vector<std::string> flags;
    std::string err;
    std::vector<std::string> methods;
  };
  daemon.onSetPrefs = [](const pb::SetPrefsRequest& req, pb::SetPrefsResponse*) {
    if (req.hostname() == "bad") {
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "invalid hostname \"bad\"");
    }
    return grpc::Status::OK;
  };
  // This peer exists but does not offer itself as exit node, so asking for it gives the same "not
  // found" as an unknown name.
  addPeer(daemon.status, "gw", "id", false);
  addPeer(daemon.status, "noid", "", true);
  // An accept flag set to false counts as no setting at all; the clearing test turns the setting
  // off with --reject-subnet-router. In the exit-node rows a hostname is given as well, and the
  // missing SetPrefs shows that a failed lookup keeps the other settings from being applied.
  const Case cases[] = {
      {{}, "Error: no settings specified; see --help for available flags\n", {}},
      {{"--accept-subnet-router=false"},
       "Error: no settings specified; see --help for available flags\n",
       {}},
      {{"--hostname="}, "Error: --hostname requires a non-empty value\n", {}},
      {{"--hostname", "bad"},
       "Error: rpc error: code = InvalidArgument desc = invalid hostname \"bad\"\n",
       {"SetPrefs"}},
      {{"--exit-node", "gw", "--hostname", "h"},
       "Error: exit node \"gw\" not found; use 'orvctl status' to see available exit nodes\n",
       {"GetStatus"}},
      {{"--exit-node", "noid", "--hostname", "h"},
       "Error: failed to resolve exit node \"noid\": the daemon reports no stable ID for it\n",
       {"GetStatus"}},
      {{"extra"}, "Error: unknown command \"extra\" for \"orvctl set\"\n", {}},
  };
  // One daemon serves all the rows and its log keeps growing, so this marks where the current
  // row's calls begin. The first three rows leave it at 0, the "bad" hostname moves it to 1, and
  // the next row is compared from index 1 on.
  size_t seen = 0;
  for (const auto& c : cases) {
    auto r = setBinary(c.flags);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    auto methods = daemon.methods();
    EXPECT_EQ(std::vector<std::string>(methods.begin() + seen, methods.end()), c.methods) << r.err;
    seen = methods.size();
  }
}

TEST(SetWithoutDaemonE2e, ValidatesBeforeLookingForTheSocket) {
  TempDir dir;
  // Nothing is created at this path, so the two runs differ just in whether a setting is given.
  // Without one, the complaint about settings must win over the one about the missing socket.
  const std::string sock = dir.file("none.sock");
  auto empty = testing_support::orvctl({"set", "--socket", sock});
  EXPECT_EQ(empty.err, "Error: no settings specified; see --help for available flags\n");
  auto missing = testing_support::orvctl({"set", "--socket", sock, "--hostname", "h"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "Error: daemon socket " + sock + " not found \u2014 is orvd running?\n");
}

}  // namespace
