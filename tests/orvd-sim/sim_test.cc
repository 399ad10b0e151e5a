// The simulator daemon as its users meet it: the built orvd-sim on a
// temporary socket, driven by a gRPC client (and by orvctl where it shows
// the two working together).
#include <grpcpp/client_context.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/fake_daemon.h"
#include "support/run.h"
#include "support/sim_process.h"

using testing_support::RunOptions;
using testing_support::SimProcess;
using testing_support::TempDir;
namespace pb = orv::daemon::v1;
using namespace std::chrono_literals;

namespace {

using Stub = pb::DaemonService::Stub;

// Fetches the status with a limit of 5 s. A failed call is recorded as a test failure but does not
// stop the test; the caller then goes on with whatever the response holds, normally default
// values.
pb::GetStatusResponse status(Stub& stub) {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 5s);
  pb::GetStatusResponse resp;
  grpc::Status st = stub.GetStatus(&ctx, pb::GetStatusRequest(), &resp);
  EXPECT_TRUE(st.ok()) << st.error_message();
  return resp;
}

// Calls a unary method given as a pointer to a member of Stub. Req and Resp are both deduced from
// that pointer, so a caller who needs only the status can leave out resp, and the response then
// goes into a local that is dropped.
template <class Req, class Resp>
grpc::Status call(grpc::Status (Stub::*rpc)(grpc::ClientContext*, const Req&, Resp*), Stub& stub,
                  const Req& req, Resp* resp = nullptr) {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 5s);
  Resp local;
  return (stub.*rpc)(&ctx, req, resp != nullptr ? resp : &local);
}

// One open event stream, read with a time limit.
class Events {
 public:
  // The limit covers the whole life of the stream, not each read, so all steps of a test on one
  // stream share the 5 s.
  explicit Events(Stub& stub, std::chrono::milliseconds limit = 5000ms) {
    // The deadline has to be set before the call starts, because gRPC reads it from the context at
    // that moment.
    ctx_.set_deadline(std::chrono::system_clock::now() + limit);
    reader_ = stub.WatchEvents(&ctx_, pb::WatchEventsRequest());
  }
  // A stream that is still open is cancelled first; without that, Finish would wait for the server
  // to end it or for the deadline. After finish() nothing is left to do, and a second Finish is
  // not allowed.
  ~Events() {
    if (finished_) return;
    ctx_.TryCancel();
    reader_->Finish();
  }
  // "type value" of the next event ("state Running", "auth_url "), or
  // "end" when the stream ended.
  std::string next() {
    pb::WatchEventsResponse ev;
    // Read returns false for a normal end, an error and a passed deadline alike. Use finish() to
    // tell them apart.
    if (!reader_->Read(&ev)) return "end";
    // With exceptions switched off, invalid JSON gives a discarded value that is not an object, so
    // the test records a failure and the value becomes "?" instead of the parser throwing.
    auto data = nlohmann::json::parse(ev.data(), nullptr, false);
    EXPECT_TRUE(data.is_object()) << ev.data();
    // The payload is expected to repeat the type as its key: type "state" with {"state":"Running"}
    // becomes "state Running". A value that is present but not a string would make get throw.
    std::string value =
        data.is_object() && data.contains(ev.type()) ? data[ev.type()].get<std::string>() : "?";
    return ev.type() + " " + value;
  }
  // Reads until the event comes; false when the stream ends first.
  bool waitFor(const std::string& want) {
    // Events passed over are consumed, and a later next() goes on right behind the match. If the
    // event does not come, the wait lasts until the stream ends, at the latest at its deadline.
    for (std::string got = next(); got != "end"; got = next()) {
      if (got == want) return true;
    }
    return false;
  }
  // Call it after next() has returned "end"; on a stream that is still open it would wait for the
  // server. Setting finished_ keeps the destructor from finishing the stream a second time.
  grpc::Status finish() {
    finished_ = true;
    return reader_->Finish();
  }

 private:
  // Declared before reader_, so it is destroyed after it; the context must outlive the call that
  // uses it.
  grpc::ClientContext ctx_;
  std::unique_ptr<grpc::ClientReader<pb::WatchEventsResponse>> reader_;
  bool finished_ = false;
};

// A sign-in request with a fixed controller address. Tests pass a new key for another sign-in, or
// an empty one to have it refused.
pb::ConfigureRequest key(std::string k) {
  pb::ConfigureRequest req;
  req.set_controller_url("https://login.example.test");
  req.set_auth_key(std::move(k));
  return req;
}

TEST(SimE2e, StartsQuietlyAndRemovesItsSocketOnTerm) {
  SimProcess sim;
  ASSERT_TRUE(sim.ready());
  // An exact match, so any further output before the ready line, or a different path in it, fails
  // the test.
  EXPECT_EQ(sim.readyOutput(), "orvd-sim listening on " + sim.socketPath() + "\n");
  auto stub = sim.client();
  EXPECT_EQ(status(*stub).state(), "NeedsLogin");
  std::string err;
  EXPECT_EQ(sim.stop(&err), 0);
  EXPECT_EQ(err, "");
  struct stat st;
  // lstat has to fail, which means that no entry of any kind is left under that name, not even a
  // dangling link.
  EXPECT_NE(lstat(sim.socketPath().c_str(), &st), 0) << "socket left behind";
}

TEST(SimE2e, SocketPathSafety) {
  TempDir dir;
  // A regular file is never replaced.
  std::string file = dir.file("precious");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the simulator looks at it.
  std::ofstream(file) << "keep me";
  auto refused = testing_support::runTarget(ORVD_SIM_BIN, {"--socket", file});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "Error: " + file + " exists and is not a socket; refusing to replace it\n");
  std::ifstream in(file);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "keep me");

  // A socket left behind by a daemon that died is replaced.
  std::string stale = dir.file("stale.sock");
  {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // The zeroed structure supplies the terminating null, as copy writes only the characters of
    // the path.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    stale.copy(addr.sun_path, stale.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // bind creates the file and close does not remove it, so a later connect is refused. That is
    // how a dead daemon's socket differs from one in use.
    close(fd);  // the file stays, nobody listens
  }
  SimProcess sim({}, stale);
  ASSERT_TRUE(sim.ready());
  auto stub = sim.client();
  EXPECT_EQ(status(*stub).state(), "NeedsLogin");

  // A socket someone answers on is left to its owner.
  auto second = testing_support::runTarget(ORVD_SIM_BIN, {"--socket", stale});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.err, "Error: a daemon is already listening on " + stale + "\n");
  // The first daemon still answers on its path, so the refused one neither replaced nor removed
  // the socket while exiting.
  EXPECT_EQ(status(*stub).state(), "NeedsLogin");
}

TEST(SimE2e, SignInAndConnectReportedAsEvents) {
  SimProcess sim;
  ASSERT_TRUE(sim.ready());
  auto stub = sim.client();

  // Before a sign-in, Up is a wrong state and not a bad argument, and the message has to name the
  // command that helps. The empty key below is the opposite case: a bad argument in a state that
  // allows the call.
  auto up = call(&Stub::Up, *stub, pb::UpRequest());
  EXPECT_EQ(up.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_NE(up.error_message().find("orvctl login"), std::string::npos) << up.error_message();
  EXPECT_EQ(call(&Stub::Configure, *stub, key("")).error_code(),
            grpc::StatusCode::INVALID_ARGUMENT);

  {
    Events events(*stub);
    // Reading the current state first makes sure the stream is established before Configure is
    // sent. Otherwise the stream could open after the change and start at Stopped.
    EXPECT_EQ(events.next(), "state NeedsLogin");
    ASSERT_TRUE(call(&Stub::Configure, *stub, key("k-123")).ok());
    EXPECT_EQ(events.next(), "state Stopped");
    // The empty auth_url follows the new state once the sign-in is done. While NeedsLogin was
    // current, the stream opened with the state alone.
    EXPECT_EQ(events.next(), "auth_url ");
    ASSERT_TRUE(call(&Stub::Up, *stub, pb::UpRequest()).ok());
    EXPECT_EQ(events.next(), "state Starting");
    EXPECT_EQ(events.next(), "state Running");
  }
  auto running = status(*stub);
  EXPECT_EQ(running.state(), "Running");
  EXPECT_EQ(running.self_ip(), "100.101.102.103");
  EXPECT_EQ(running.login_name(), "demo@example.com");
  // Makes sure that the list is not empty before peers(0), which is the node itself, is read.
  ASSERT_GT(running.peers_size(), 5);
  EXPECT_TRUE(running.peers(0).is_self());

  // A stream opened afterwards starts with the state reached.
  {
    // After a sign-in a new stream opens with two events, the state and then the empty auth_url.
    // Both are read here so that the next one belongs to Down.
    Events late(*stub);
    EXPECT_EQ(late.next(), "state Running");
    EXPECT_EQ(late.next(), "auth_url ");
    ASSERT_TRUE(call(&Stub::Down, *stub, pb::DownRequest()).ok());
    EXPECT_EQ(late.next(), "state Stopped");
    ASSERT_TRUE(call(&Stub::Logout, *stub, pb::LogoutRequest()).ok());
    EXPECT_EQ(late.next(), "state NeedsLogin");
  }
  auto out = status(*stub);
  EXPECT_EQ(out.self_ip(), "");
  EXPECT_EQ(out.peers_size(), 1);  // no network map before sign-in

  // Signing in while up (a new key) keeps the tunnel up.
  ASSERT_TRUE(call(&Stub::Configure, *stub, key("k-456")).ok());
  {
    // Configure returns before the sign-in has finished, so a stream opened now may start at
    // either state. Only the state after it is fixed.
    Events again(*stub);
    std::string first = again.next();
    if (first == "state NeedsLogin") first = again.next();  // sign-in still under way
    EXPECT_EQ(first, "state Stopped");
  }
  ASSERT_TRUE(call(&Stub::Up, *stub, pb::UpRequest()).ok());
  // The stream opens after Up has returned and may start at Starting or already at Running, hence
  // waitFor instead of an exact sequence.
  Events up2(*stub);
  EXPECT_TRUE(up2.waitFor("state Running"));
  ASSERT_TRUE(call(&Stub::Configure, *stub, key("k-789")).ok());
  // The same stream goes on behind the first Running, so this needs a second such event, caused by
  // the new key. The auth_url right after it marks the end of that sign-in.
  EXPECT_TRUE(up2.waitFor("state Running"));
  EXPECT_EQ(up2.next(), "auth_url ");
  EXPECT_EQ(status(*stub).state(), "Running");
}

TEST(SimE2e, FaultSwitches) {
  {
    // The limit of three counts the opening events too: state Stopped, auth_url and state Starting
    // are delivered, and the next read finds the end.
    SimProcess sim({"--state", "Stopped", "--never-running", "--end-stream-after", "3"});
    ASSERT_TRUE(sim.ready());
    auto stub = sim.client();
    Events events(*stub);
    EXPECT_EQ(events.next(), "state Stopped");
    EXPECT_EQ(events.next(), "auth_url ");
    ASSERT_TRUE(call(&Stub::Up, *stub, pb::UpRequest()).ok());
    EXPECT_EQ(events.next(), "state Starting");
    EXPECT_EQ(events.next(), "end");
    // An OK status tells the deliberate end from an error or a passed deadline, which next() would
    // also report as "end".
    EXPECT_TRUE(events.finish().ok());
    std::this_thread::sleep_for(700ms);  // Running would have come after 300 ms
    EXPECT_EQ(status(*stub).state(), "Starting");
  }
  {
    // A fault can be given by code name with a message or by number alone: 9 is
    // FAILED_PRECONDITION in gRPC. Down is expected to fail with it below even though the daemon
    // is in an ordinary Stopped state.
    SimProcess sim({"--fault", "GetStatus=UNAVAILABLE:daemon restarting", "--fault", "Down=9",
                    "--delay", "Up=300", "--state", "Stopped"});
    ASSERT_TRUE(sim.ready());
    auto stub = sim.client();
    // The call is made by hand because status() treats an error as a test failure and does not
    // return the code.
    grpc::ClientContext ctx;
    pb::GetStatusResponse resp;
    auto st = stub->GetStatus(&ctx, pb::GetStatusRequest(), &resp);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::UNAVAILABLE);
    EXPECT_EQ(st.error_message(), "daemon restarting");
    EXPECT_EQ(call(&Stub::Down, *stub, pb::DownRequest()).error_code(),
              grpc::StatusCode::FAILED_PRECONDITION);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(call(&Stub::Up, *stub, pb::UpRequest()).ok());
    // Ten milliseconds below the configured 300, to allow for timer inaccuracy.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 290ms);
  }
  // Bad switches are refused with one line.
  for (auto args : std::vector<std::vector<std::string>>{
           {"--fault", "Nope=1"}, {"--fault", "Up=OK"}, {"--delay", "Up=soon"}, {"--peers"}}) {
    TempDir dir;
    // The socket option goes in front, so args[2] is the switch under test and labels a failure.
    // The last case is a switch without its value.
    args.insert(args.begin(), {"--socket", dir.file("s")});
    auto r = testing_support::runTarget(ORVD_SIM_BIN, args);
    EXPECT_EQ(r.exitCode, 1) << args[2];
    // rfind with start position 0 can match only at the very beginning, so this is a test for the
    // prefix.
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(SimE2e, SetPrefsChangesOnlyPresentFieldsAndChecksValues) {
  SimProcess sim({"--state", "Stopped"});
  ASSERT_TRUE(sim.ready());
  auto stub = sim.client();

  pb::SetPrefsRequest first;
  first.mutable_advertise_routes()->add_routes("10.1.0.0/16");
  first.mutable_advertise_routes()->add_routes("192.168.7.0/24");
  // Upper case here and the redundant zero group in the [fd00::0:5] rule below check that
  // addresses come back in canonical form, as fd00:ab::/32 and [fd00::5]:22.
  first.mutable_advertise_routes()->add_routes("FD00:AB::/32");
  first.mutable_port_forwards()->add_rules("8080:10.0.0.5:80");
  first.mutable_port_forwards()->add_rules("2222:[fd00::0:5]:22");
  first.mutable_port_forwards()->add_rules("5432:db.internal:5432");
  first.set_exit_node_id("nBLD01CNTRL");
  first.set_dns_mode("direct");
  first.set_hostname("my-box");
  pb::SetPrefsResponse resp;
  auto st = call(&Stub::SetPrefs, *stub, first, &resp);
  ASSERT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(
      std::vector<std::string>(resp.advertise_routes().begin(), resp.advertise_routes().end()),
      (std::vector<std::string>{"10.1.0.0/16", "192.168.7.0/24", "fd00:ab::/32"}));
  ASSERT_EQ(resp.port_forwards_size(), 3);
  EXPECT_EQ(resp.port_forwards(0).listen_addr(), "127.0.0.1:8080");
  EXPECT_EQ(resp.port_forwards(0).target_addr(), "10.0.0.5:80");
  EXPECT_EQ(resp.port_forwards(1).target_addr(), "[fd00::5]:22");
  EXPECT_EQ(resp.port_forwards(2).target_addr(), "db.internal:5432");
  EXPECT_EQ(resp.exit_node_id(), "nBLD01CNTRL");
  EXPECT_EQ(resp.dns_mode(), "direct");
  EXPECT_EQ(resp.hostname(), "my-box");
  EXPECT_FALSE(resp.accept_routes());

  // The peer list marks the chosen exit node, also when the choice changes.
  auto exitNodes = [&] {
    std::vector<std::string> ids;
    // The response needs a name of its own: a range-for directly over status(*stub).peers() would
    // run on a temporary that is already destroyed.
    const auto now = status(*stub);
    for (const auto& p : now.peers()) {
      if (p.exit_node()) ids.push_back(p.stable_id());
    }
    return ids;
  };
  EXPECT_EQ(exitNodes(), std::vector<std::string>{"nBLD01CNTRL"});

  // The status adds what the request did not contain: the host name behind the exit node ID, and
  // the primary routes, here one of the three that are advertised.
  auto prefs = status(*stub).prefs();
  EXPECT_EQ(prefs.exit_node_host_name(), "build-01");
  EXPECT_EQ(std::vector<std::string>(prefs.primary_routes().begin(), prefs.primary_routes().end()),
            std::vector<std::string>{"10.1.0.0/16"});

  // Only the present field changes; a present false is a change too.
  pb::SetPrefsRequest accept;
  accept.set_accept_routes(true);
  ASSERT_TRUE(call(&Stub::SetPrefs, *stub, accept, &resp).ok());
  EXPECT_TRUE(resp.accept_routes());
  // The response carries the full settings, not only the changed one, so fields absent from the
  // request can be checked here for their earlier values.
  EXPECT_EQ(resp.advertise_routes_size(), 3);
  EXPECT_EQ(resp.exit_node_id(), "nBLD01CNTRL");
  EXPECT_EQ(resp.port_forwards_size(), 3);
  EXPECT_EQ(resp.hostname(), "my-box");
  accept.set_accept_routes(false);
  ASSERT_TRUE(call(&Stub::SetPrefs, *stub, accept, &resp).ok());
  EXPECT_FALSE(resp.accept_routes());

  // Empty wrappers clear the lists; an empty exit node id means none.
  pb::SetPrefsRequest clear;
  // Calling the mutable accessor is enough to make the wrapper present with an empty list. A
  // repeated field alone could not tell "clear the list" from "leave it as it is", which is the
  // reason for the wrapper.
  clear.mutable_advertise_routes();
  clear.mutable_port_forwards();
  clear.set_exit_node_id("");
  ASSERT_TRUE(call(&Stub::SetPrefs, *stub, clear, &resp).ok());
  EXPECT_EQ(resp.advertise_routes_size(), 0);
  EXPECT_EQ(resp.port_forwards_size(), 0);
  EXPECT_EQ(resp.exit_node_id(), "");
  EXPECT_EQ(status(*stub).prefs().exit_node_host_name(), "");
  EXPECT_EQ(exitNodes(), std::vector<std::string>{});
  // The mode was not part of the clearing request and keeps its value from the first one.
  EXPECT_EQ(resp.dns_mode(), "direct");

  // Refusals: InvalidArgument with a message that names the value, and
  // nothing changed.
  struct Refusal {
    std::function<void(pb::SetPrefsRequest&)> set;
    std::string message;  // part of the message
  };
  const Refusal refusals[] = {
      {[](auto& r) { r.mutable_advertise_routes()->add_routes("10.0.0.1/8"); },
       "did you mean 10.0.0.0/8?"},
      {[](auto& r) { r.mutable_advertise_routes()->add_routes("10.0.0.0"); }, "\"10.0.0.0\""},
      {[](auto& r) { r.mutable_advertise_routes()->add_routes("10.0.0.0/33"); }, "0 to 32"},
      {[](auto& r) { r.mutable_advertise_routes()->add_routes("fd00::/129"); }, "0 to 128"},
      {[](auto& r) { r.mutable_advertise_routes()->add_routes("0.0.0.0/0"); }, "exit node"},
      {[](auto& r) { r.mutable_advertise_routes()->add_routes("300.1.2.0/24"); },
       "not an IPv4 address"},
      {[](auto& r) { r.mutable_port_forwards()->add_rules("8080:10.0.0.5"); },
       "<local_port>:<remote_addr>:<remote_port>"},
      {[](auto& r) { r.mutable_port_forwards()->add_rules("0:10.0.0.5:80"); }, "local port \"0\""},
      {[](auto& r) { r.mutable_port_forwards()->add_rules("80:10.0.0.5:65536"); },
       "remote port \"65536\""},
      {[](auto& r) { r.mutable_port_forwards()->add_rules("80:fd00::5:22"); }, "brackets"},
      {[](auto& r) { r.mutable_port_forwards()->add_rules("80:bad_host!:22"); },
       "neither an IP address nor a host name"},
      {[](auto& r) {
         // Each rule is valid by itself; they clash only because both use local port 80. The check
         // therefore has to look at the list as a whole.
         r.mutable_port_forwards()->add_rules("80:a.example:22");
         r.mutable_port_forwards()->add_rules("80:b.example:22");
       },
       "same port"},
      {[](auto& r) { r.set_exit_node_id("nNOSUCH"); }, "exit node \"nNOSUCH\" not found"},
      {[](auto& r) { r.set_exit_node_id("nALICE5CNTRL"); },
       "does not offer itself as an exit node"},
      {[](auto& r) { r.set_exit_node_id("nSELF7DEVBOX"); }, "its own exit node"},
      {[](auto& r) { r.set_dns_mode("Auto"); }, "invalid DNS mode \"Auto\""},
      {[](auto& r) { r.set_hostname(""); }, "hostname must not be empty"},
      {[](auto& r) { r.set_hostname("-box"); }, "invalid hostname \"-box\""},
      {[](auto& r) { r.set_hostname("a b"); }, "invalid hostname"},
      {[](auto& r) {
         // Both settings are acceptable alone, and only the combination is refused. Validation has
         // to cover the request as a whole before anything is applied.
         r.set_advertise_exit_node(true);
         r.set_exit_node_id("nEXAMS31CNTRL");
       },
       "cannot use an exit node while offering this node as one"},
  };
  for (const auto& refusal : refusals) {
    pb::SetPrefsRequest req;
    req.set_accept_routes(true);  // a valid change that must not be applied
    refusal.set(req);
    auto refused = call(&Stub::SetPrefs, *stub, req);
    EXPECT_EQ(refused.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << refusal.message;
    EXPECT_NE(refused.error_message().find(refusal.message), std::string::npos)
        << refused.error_message();
  }
  // Checked once after all refusals. accept_routes was false before the loop and each request set
  // it to true, so a single request applied in part would show here. The cleared routes and the
  // hostname guard the other fields.
  auto after = status(*stub);
  EXPECT_FALSE(after.prefs().accept_routes());
  EXPECT_EQ(after.prefs().advertise_routes_size(), 0);
  EXPECT_EQ(after.hostname(), "my-box");
}

TEST(SimE2e, PeerSources) {
  {
    // A number makes the simulator generate that many peers; a path makes it read them from a
    // file, as further down. The node itself comes on top, so 250 gives 251 entries.
    SimProcess sim({"--peers", "250", "--state", "Running"});
    ASSERT_TRUE(sim.ready());
    auto stub = sim.client();
    auto resp = status(*stub);
    ASSERT_EQ(resp.peers_size(), 251);
    EXPECT_TRUE(resp.peers(0).is_self());
    int exitNodes = 0, offline = 0;
    for (const auto& p : resp.peers()) {
      exitNodes += p.exit_node_option() ? 1 : 0;
      if (!p.is_self() && !p.online()) {
        ++offline;
        // A peer that is offline must tell when it was last seen. The node itself is left out of
        // this check.
        EXPECT_FALSE(p.last_seen().empty()) << p.host_name();
      }
    }
    EXPECT_EQ(exitNodes, 5);
    EXPECT_GT(offline, 0);
    // A second process with the same switches must produce the same peers, so the list depends on
    // no random or per-process value. Entry 100 is compared as a sample.
    SimProcess twin({"--peers", "250", "--state", "Running"});
    ASSERT_TRUE(twin.ready());
    auto again = status(*twin.client());
    EXPECT_EQ(again.peers(100).stable_id(), resp.peers(100).stable_id());
    EXPECT_EQ(again.peers(100).addrs(0), resp.peers(100).addrs(0));
  }
  TempDir dir;
  // The two entries use both spellings of the field names, host_name and hostName, and both are
  // accepted. The second one leaves out online and the stable ID, so these are optional.
  std::ofstream(dir.file("peers.json")) << R"([
    {"host_name": "one", "addrs": ["100.64.9.1"], "online": true, "stable_id": "n1",
     "exit_node_option": true, "display_name": "開発"},
    {"hostName": "two", "addrs": [], "lastSeen": "2024-01-02T03:04:05+01:00"}
  ])";
  SimProcess sim({"--peers", dir.file("peers.json"), "--state", "Stopped"});
  ASSERT_TRUE(sim.ready());
  auto stub = sim.client();
  auto resp = status(*stub);
  ASSERT_EQ(resp.peers_size(), 3);
  EXPECT_TRUE(resp.peers(0).is_self());
  EXPECT_EQ(resp.peers(1).display_name(), "開発");
  // The time comes back as it was written, offset included, and is not converted to UTC.
  EXPECT_EQ(resp.peers(2).last_seen(), "2024-01-02T03:04:05+01:00");
  pb::SetPrefsRequest exit;
  // Accepted because the file gives this peer both a stable ID and the exit node option.
  exit.set_exit_node_id("n1");
  EXPECT_TRUE(call(&Stub::SetPrefs, *stub, exit).ok());

  // An unknown field is an error and is not skipped, so a misspelt name in a peers file does not
  // go unnoticed. Only the start of the message is compared; the detail after the file name is
  // left open.
  std::ofstream(dir.file("bad.json")) << R"([{"host_name": "x", "colour": "red"}])";
  auto bad = testing_support::runTarget(
      ORVD_SIM_BIN, {"--socket", dir.file("s"), "--peers", dir.file("bad.json")});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.err.rfind("Error: peers file " + dir.file("bad.json") + ": ", 0), 0u) << bad.err;
}

TEST(SimE2e, PexaIntegration) {
  // Declared outside the block, so the directory outlives the simulator that indexes it.
  TempDir sources;
  {
    SimProcess sim;
    ASSERT_TRUE(sim.ready());
    auto stub = sim.client();
    EXPECT_FALSE(status(*stub).pexa().enabled());
    pb::PexaAddSourceRequest add;
    // The same request is sent twice: refused while the feature is off, accepted once it is
    // enabled. This shows that the precondition was the only obstacle.
    add.add_sources(sources.path());
    EXPECT_EQ(call(&Stub::PexaAddSource, *stub, add).error_code(),
              grpc::StatusCode::FAILED_PRECONDITION);
    ASSERT_TRUE(call(&Stub::PexaEnable, *stub, pb::PexaEnableRequest()).ok());
    pb::PexaEnableRequest relative;
    relative.set_pexa_socket("rel.sock");
    EXPECT_EQ(call(&Stub::PexaEnable, *stub, relative).error_code(),
              grpc::StatusCode::INVALID_ARGUMENT);

    ASSERT_TRUE(call(&Stub::PexaAddSource, *stub, add).ok());
    auto p = status(*stub).pexa();
    // The source is accepted at once and the work goes on in the background: indexing is already
    // true while the total is still 0. A reader of the status must not take that 0 for an empty
    // source.
    EXPECT_TRUE(p.indexing());
    EXPECT_EQ(p.total_files(), 0);  // still counting
    EXPECT_EQ(std::vector<std::string>(p.sources().begin(), p.sources().end()),
              std::vector<std::string>{sources.path()});
    bool sawProgress = false;
    auto deadline = std::chrono::steady_clock::now() + 8s;
    // Polls every 100 ms and gives up after 8 s, so an index that does not finish fails the checks
    // below instead of hanging the test.
    while (p.indexing() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
      p = status(*stub).pexa();
      // Progress counts only while indexing is still on and the total is known, the phase between
      // counting and completion. sawProgress then proves that a poll really met it.
      if (p.indexing() && p.total_files() > 0) {
        sawProgress = true;
        EXPECT_LE(p.indexed_files(), p.total_files());
      }
    }
    EXPECT_TRUE(sawProgress);
    EXPECT_FALSE(p.indexing());
    EXPECT_GT(p.docs(), 0);
    EXPECT_FALSE(p.last_indexed_at().empty());

    ASSERT_TRUE(call(&Stub::PexaDisable, *stub, pb::PexaDisableRequest()).ok());
    p = status(*stub).pexa();
    EXPECT_FALSE(p.mcp_listening());
    // Disabling stops the listener but keeps the list of sources.
    EXPECT_EQ(p.sources_size(), 1);  // kept
  }
  {
    // Two separate switches: the first leaves the pexa part out of the status, and the second
    // makes its calls answer UNIMPLEMENTED.
    SimProcess sim({"--no-pexa", "--pexa-unimplemented"});
    ASSERT_TRUE(sim.ready());
    auto stub = sim.client();
    EXPECT_FALSE(status(*stub).has_pexa());
    auto st = call(&Stub::PexaEnable, *stub, pb::PexaEnableRequest());
    EXPECT_EQ(st.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  }
}

// orvctl and the simulator together: the pexa group end to end.
TEST(SimE2e, PexaCommandsAgainstTheSimulator) {
  TempDir bin;
  // An executable with nothing but its first line, which exits 0. Its directory leads the PATH
  // given to orvctl, so this is the orvpexa that a search finds first.
  std::ofstream(bin.file("orvpexa")) << "#!/bin/sh\n";
  // A file created through ofstream has no execute permission, so a search of PATH for programs
  // would pass over it.
  chmod(bin.file("orvpexa").c_str(), 0755);
  SimProcess sim;
  ASSERT_TRUE(sim.ready());
  // The working directory is the same temporary one, so the "." added below stands for bin.path(),
  // and the report must show it as that absolute path.
  RunOptions opts{.env = {{"PATH", bin.path() + ":/usr/bin:/bin"}}, .cwd = bin.path()};
  auto ctl = [&](std::vector<std::string> args) {
    // The common words go in front: {"add", "."} becomes --socket PATH pexa add . for the
    // simulator started above.
    args.insert(args.begin(), {"--socket", sim.socketPath(), "pexa"});
    return testing_support::orvctl(args, opts);
  };
  EXPECT_EQ(ctl({"enable"}).exitCode, 0);
  auto add = ctl({"add", "."});
  EXPECT_EQ(add.exitCode, 0) << add.err;
  auto report = ctl({"status"});
  EXPECT_EQ(report.exitCode, 0);
  EXPECT_NE(report.out.find("sources:\n  - " + bin.path() + "\n"), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("\nprogress:       "), std::string::npos) << report.out;
}

}  // namespace
