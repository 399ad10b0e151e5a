// The settings flags: from a command line to the SetPrefsRequest (with the
// presence of each field), the validation errors, the exclusive pairs and
// the value completion.
#include "settings/prefs_flags.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <optional>
#include <sstream>

#include "dnsmode/dnsmode.h"
#include "orvctl/commands.h"
#include "support/fake_daemon.h"
#include "support/in_process.h"
#include "support/run.h"

using orv::settings::prefsFlags;
using orv::settings::splitList;
using testing_support::FakeDaemon;
using testing_support::TempDir;

namespace pb = orv::daemon::v1;

namespace {

struct Built {
  bool ran = false;
  std::optional<pb::SetPrefsRequest> request;
  std::string error;  // of buildRequest
  std::string err;    // what the command shell printed
};

// Parses `args` on a command that registers the flags as `set` and `up` do
// (or as `login` does) and builds the request in its run function.
Built build(const std::vector<std::string>& args, bool forLogin = false) {
  prefsFlags flags;
  orv::cli::Command cmd;
  cmd.use = "set";
  cmd.args = orv::cli::ArgRule::none();
  if (forLogin) {
    flags.registerForLogin(cmd);
  } else {
    flags.registerFlags(cmd);
  }
  Built b;
  cmd.run = [&](orv::cli::Command&, const std::vector<std::string>&) -> orv::Status {
    b.ran = true;
    auto r = flags.buildRequest();
    if (r) {
      // The tool's lite request, read back as the full message by its bytes.
      if (*r) {
        b.request.emplace();
        EXPECT_TRUE(b.request->ParseFromString((*r)->SerializeAsString()));
      }
    } else {
      b.error = r.error().message();
    }
    return {};
  };
  std::ostringstream out, err;
  cmd.execute(args, out, err);
  b.err = err.str();
  return b;
}

// The request as text, with every present field (an empty wrapper shows as
// "advertise_routes { }", a present empty text as `exit_node_id: ""`).
std::string text(const pb::SetPrefsRequest& r) { return r.ShortDebugString(); }
std::string text(const std::string& textFormat) {
  pb::SetPrefsRequest r;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(textFormat, &r)) << textFormat;
  return r.ShortDebugString();
}

TEST(PrefsFlags, RequestCarriesOnlyNamedSettings) {
  struct Case {
    std::vector<std::string> args;
    std::string want;  // text format of the request
  };
  const Case cases[] = {
      {{"--advertise-subnet-router", "10.0.0.0/24, 10.1.0.0/16,"},
       R"(advertise_routes { routes: "10.0.0.0/24" routes: "10.1.0.0/16" })"},
      // No validation of the routes here: the daemon judges them.
      {{"--advertise-subnet-router=not a cidr"}, R"(advertise_routes { routes: "not a cidr" })"},
      {{"--advertise-subnet-router=a,a"}, R"(advertise_routes { routes: "a" routes: "a" })"},
      {{"--revoke-subnet-router"}, "advertise_routes { }"},
      {{"--accept-subnet-router"}, "accept_routes: true"},
      {{"--reject-subnet-router"}, "accept_routes: false"},
      {{"--advertise-exit-node"}, "advertise_exit_node: true"},
      {{"--revoke-exit-node"}, "advertise_exit_node: false"},
      {{"--exit-node", "gw"}, R"(exit_node_id: "gw")"},
      {{"--unset-exit-node"}, R"(exit_node_id: "")"},
      {{"--dns-mode", "systemd-resolved"}, R"(dns_mode: "systemd-resolved")"},
      {{"--port-forward", "8080:10.0.0.5:80, 2222:host:22"},
       R"(port_forwards { rules: "8080:10.0.0.5:80" rules: "2222:host:22" })"},
      {{"--port-forward=nonsense"}, R"(port_forwards { rules: "nonsense" })"},
      {{"--revoke-port-forward"}, "port_forwards { }"},
      {{"--hostname", " "}, R"(hostname: " ")"},
      // Texts pass unchanged; the last of a repeated flag wins.
      {{"--hostname", "A", "--hostname", "Büro PC"}, R"(hostname: "Büro PC")"},
      {{"--hostname=web", "--advertise-exit-node", "--reject-subnet-router", "--dns-mode=none"},
       R"(accept_routes: false advertise_exit_node: true dns_mode: "none" hostname: "web")"},
      // Unicode white space around a piece is trimmed too.
      {{"--advertise-subnet-router=\u00a010.0.0.0/8\u3000,\t"},
       R"(advertise_routes { routes: "10.0.0.0/8" })"},
  };
  for (const auto& c : cases) {
    auto b = build(c.args);
    ASSERT_TRUE(b.ran) << c.args[0] << ": " << b.err;
    EXPECT_EQ(b.error, "") << c.args[0];
    ASSERT_TRUE(b.request.has_value()) << c.args[0];
    EXPECT_EQ(text(*b.request), text(c.want)) << c.args[0];
  }
}

TEST(PrefsFlags, NothingNamedGivesNoRequest) {
  const std::vector<std::string> cases[] = {
      {},
      {"--accept-subnet-router=false"},
      {"--revoke-port-forward=false", "--unset-exit-node=false", "--advertise-exit-node=false"},
  };
  for (const auto& args : cases) {
    auto b = build(args);
    ASSERT_TRUE(b.ran);
    EXPECT_EQ(b.error, "");
    EXPECT_FALSE(b.request.has_value());
  }
}

TEST(PrefsFlags, InvalidValuesFailInCheckingOrder) {
  const std::string routes =
      "--advertise-subnet-router requires at least one CIDR; use --revoke-subnet-router to stop "
      "advertising";
  const std::string exitNode =
      "--exit-node requires a node identifier; use --unset-exit-node to stop using an exit node";
  const std::string rules =
      "--port-forward requires at least one rule; use --revoke-port-forward to remove all";
  const std::string dnsValid = " (valid values: auto, systemd-resolved, direct, none)";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--advertise-subnet-router="}, routes},
      {{"--advertise-subnet-router", ", ,"}, routes},
      {{"--exit-node="}, exitNode},
      {{"--dns-mode="}, "invalid DNS mode \"\"" + dnsValid},
      {{"--dns-mode", "Auto"}, "invalid DNS mode \"Auto\"" + dnsValid},
      {{"--dns-mode", " auto"}, "invalid DNS mode \" auto\"" + dnsValid},
      {{"--port-forward="}, rules},
      {{"--port-forward", ", ,"}, rules},
      {{"--hostname="}, "--hostname requires a non-empty value"},
      // The first failing step wins, whatever the order on the command line.
      {{"--hostname=", "--port-forward=,", "--dns-mode=x",
        "--exit-node=", "--advertise-subnet-router=,"},
       routes},
      {{"--hostname=", "--port-forward=,", "--dns-mode=x", "--exit-node="}, exitNode},
      {{"--hostname=", "--port-forward=,", "--dns-mode=x"}, "invalid DNS mode \"x\"" + dnsValid},
      {{"--hostname=", "--port-forward=,"}, rules},
  };
  for (const auto& c : cases) {
    auto b = build(c.args);
    ASSERT_TRUE(b.ran) << c.args[0];
    EXPECT_EQ(b.error, c.error) << c.args[0];
    EXPECT_FALSE(b.request.has_value());
  }
}

TEST(PrefsFlags, LoginHasTheSevenCommonFlagsOnly) {
  auto b = build(
      {"--hostname", "h", "--accept-subnet-router", "--exit-node", "gw", "--advertise-exit-node",
       "--dns-mode", "auto", "--port-forward", "1:a:2", "--advertise-subnet-router", "10.0.0.0/8"},
      /*forLogin=*/true);
  ASSERT_TRUE(b.ran) << b.err;
  ASSERT_TRUE(b.request.has_value());
  EXPECT_EQ(text(*b.request), text(R"(advertise_routes { routes: "10.0.0.0/8" } accept_routes: true
                    advertise_exit_node: true exit_node_id: "gw" dns_mode: "auto"
                    port_forwards { rules: "1:a:2" } hostname: "h")"));

  for (std::string flag : {"revoke-subnet-router", "reject-subnet-router", "revoke-exit-node",
                           "unset-exit-node", "revoke-port-forward"}) {
    auto refused = build({"--exit-node", "gw", "--" + flag}, /*forLogin=*/true);
    EXPECT_FALSE(refused.ran) << flag;
    EXPECT_EQ(refused.err, "Error: unknown flag: --" + flag + "\n");
  }
}

TEST(PrefsFlags, SplitKeepsTrimmedNonEmptyPiecesInOrder) {
  using L = std::vector<std::string>;
  EXPECT_EQ(splitList("10.0.0.0/24, 10.1.0.0/16,"), (L{"10.0.0.0/24", "10.1.0.0/16"}));
  EXPECT_EQ(splitList(" , ,"), L{});
  EXPECT_EQ(splitList(""), L{});
  EXPECT_EQ(splitList("b , a,b"), (L{"b", "a", "b"}));
  EXPECT_EQ(splitList("  1:x y:2  "), (L{"1:x y:2"}));
}

// Through the tool's command tree: the parser refuses both flags of a pair
// before the run function, so neither validation nor the daemon is reached.
TEST(PrefsFlags, ExclusivePairsAreRefusedBeforeRunning) {
  FakeDaemon daemon;
  struct Case {
    std::vector<std::string> flags;
    std::string pair;
  };
  const Case cases[] = {
      {{"--advertise-subnet-router=", "--revoke-subnet-router"},
       "advertise-subnet-router revoke-subnet-router"},
      {{"--reject-subnet-router=false", "--accept-subnet-router"},
       "accept-subnet-router reject-subnet-router"},
      {{"--revoke-exit-node", "--advertise-exit-node"}, "advertise-exit-node revoke-exit-node"},
      {{"--unset-exit-node", "--exit-node", ""}, "exit-node unset-exit-node"},
      {{"--port-forward", "x", "--revoke-port-forward=false"}, "port-forward revoke-port-forward"},
  };
  for (std::string command : {"set", "up"}) {
    for (const auto& c : cases) {
      std::vector<std::string> args{command, "--socket", daemon.socketPath()};
      args.insert(args.end(), c.flags.begin(), c.flags.end());
      auto r = testing_support::orvctlInProcess(args);
      EXPECT_EQ(r.exitCode, 1) << command << " " << c.pair;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: if any flags in the group [" + c.pair +
                           "] are set none of the others can be; [" + c.pair + "] were all set\n");
    }
  }
  EXPECT_TRUE(daemon.calls().empty());
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// XDG_RUNTIME_DIR set for the life of the object, and restored after.
class XdgRuntimeDir {
 public:
  explicit XdgRuntimeDir(const std::string& dir) {
    if (const char* v = ::getenv("XDG_RUNTIME_DIR")) saved_ = v;
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  ~XdgRuntimeDir() {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

 private:
  std::optional<std::string> saved_;
};

// Completion in this process, with the daemon given `limit` to answer.
testing_support::RunResult complete(const std::vector<std::string>& words,
                                    std::chrono::milliseconds limit = std::chrono::minutes(1)) {
  std::vector<std::string> args{"__complete"};
  args.insert(args.end(), words.begin(), words.end());
  return testing_support::orvctlInProcessWith(
      args, [limit](orvctl::Invocation& inv) { inv.completionLimit = limit; });
}

TEST(PrefsFlags, CompletionOfDnsModeAndExitNode) {
  auto modes = complete({"set", "--dns-mode", "s"});
  EXPECT_EQ(modes.exitCode, 0);
  EXPECT_EQ(lines(modes.out),
            (std::vector<std::string>{"systemd-resolved\t" + std::string(orv::dnsmode::Description(
                                                                 orv::dnsmode::kSystemdResolved)),
                                      ":4"}));

  TempDir xdg;
  FakeDaemon daemon(xdg.file("orvd.sock"));
  auto peer = [&](std::string name, bool exit, bool self) {
    auto* p = daemon.status.add_peers();
    p->set_host_name(name);
    p->set_exit_node_option(exit);
    p->set_is_self(self);
  };
  peer("me", true, true);
  peer("gw-b", true, false);
  peer("plain", false, false);
  peer("gw-a", true, false);
  peer("gw-b", true, false);
  peer("bad\nname", true, false);
  peer("gw-\u202Eevil", true, false);  // would show in another order
  peer("other", true, false);

  // The socket is found as the root would find it, or as --socket names it.
  {
    XdgRuntimeDir env(xdg.path());
    auto viaXdg = complete({"up", "--exit-node", "gw"});
    EXPECT_EQ(lines(viaXdg.out), (std::vector<std::string>{"gw-b", "gw-a", ":4"}));
  }
  auto viaFlag = complete({"--socket", daemon.socketPath(), "set", "--exit-node="});
  EXPECT_EQ(lines(viaFlag.out), (std::vector<std::string>{"--exit-node=gw-b", "--exit-node=gw-a",
                                                          "--exit-node=other", ":4"}));
  for (const auto& m : daemon.methods()) EXPECT_EQ(m, "GetStatus");
  // The lookup is bounded by the invocation's limit (a minute here, not the
  // tool's second).
  ASSERT_EQ(daemon.calls().size(), 2u);
  ASSERT_TRUE(daemon.calls()[0].deadline.has_value());
  EXPECT_LE(*daemon.calls()[0].deadline, std::chrono::minutes(1));
  EXPECT_GT(*daemon.calls()[0].deadline, std::chrono::seconds(30));

  // No daemon, or a failing one: no candidates and nothing on stderr.
  daemon.onGetStatus = [](const pb::GetStatusRequest&, pb::GetStatusResponse*) {
    return grpc::Status(grpc::StatusCode::INTERNAL, "boom");
  };
  auto failing = complete({"--socket", daemon.socketPath(), "set", "--exit-node", ""});
  EXPECT_EQ(failing.out, ":4\n");
  EXPECT_EQ(failing.err, "");
  auto none = complete({"--socket", xdg.file("nothing.sock"), "set", "--exit-node", ""});
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.out, ":4\n");
  EXPECT_EQ(none.err, "");
}

// A daemon that does not answer within the limit gives no candidates, and
// the prompt gets its answer when the limit ends. The tool waits 1 s; the
// test's 100 ms must be the one that ends the wait.
TEST(PrefsFlags, ExitNodeCompletionGivesUpAtItsLimit) {
  EXPECT_EQ(orvctl::Invocation{}.completionLimit, std::chrono::seconds(1));

  FakeDaemon daemon;
  auto* gw = daemon.status.add_peers();
  gw->set_host_name("gw");
  gw->set_exit_node_option(true);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  daemon.onGetStatus = [released](const pb::GetStatusRequest&, pb::GetStatusResponse*) {
    released.wait();
    return grpc::Status::OK;
  };
  auto r = complete({"--socket", daemon.socketPath(), "set", "--exit-node", ""},
                    std::chrono::milliseconds(100));
  release.set_value();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, ":4\n");
  EXPECT_EQ(r.err, "");
  // It waited for the daemon (the poll's rounding aside) until the limit
  // ended, well before the tool's second.
  EXPECT_GE(r.elapsed, std::chrono::milliseconds(50));
  EXPECT_LT(r.elapsed, std::chrono::seconds(1));
}

}  // namespace
