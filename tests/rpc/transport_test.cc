// The tool's client against gRPC C++ servers: what each kind of reply comes
// out as, in the error texts users see.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "rpc/daemon_client.h"
#include "rpc/events.h"
#include "support/fake_daemon.h"
#include "support/raw_servers.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using orv::rpc::DaemonServiceClient;
using testing_support::Event;
using testing_support::EventScript;
using testing_support::FakeDaemon;
using testing_support::ScriptedGrpcServer;
using testing_support::TempDir;
namespace methods = orv::rpc::methods;
namespace lite = orv::daemon::v1::lite;

// One Down call over a new client, its reply's bytes or its error text.
struct Outcome {
  // Needed beside text, because an empty reply message is a success with an empty text.
  bool ok;
  std::string text;  // the reply's bytes, or the error message
};

// Each call makes its own client, so no connection carries over between calls. The limit bounds
// the whole call and keeps a silent server from hanging the test.
Outcome callDown(const std::string& socket, std::chrono::milliseconds limit = 5000ms) {
  DaemonServiceClient client(socket);
  orv::Context background;
  auto ctx = background.withTimeout(limit);
  std::string reply;
  // A string as the reply target receives the message's serialized bytes, so the tests can compare
  // them without parsing.
  auto st = orv::rpc::unaryCall(ctx, client, methods::Down, lite::DownRequest(), &reply);
  if (!st) return {false, st.error().message()};
  return {true, reply};
}

TEST(Transport, UnaryRepliesAndStatuses) {
  const std::string longText(8 << 10, 'm');
  struct Case {
    const char* name;
    // Messages first, then the status, which is OK when left out. {{""}} is one empty message and
    // succeeds, while {{}, OK} sends none and is an error. A failing status wins over a message
    // that came before it.
    ScriptedGrpcServer::Reply reply;
    // Where the status text holds a newline or invalid UTF-8, the wanted text goes through
    // orv::sanitize. Percent signs must come back literally: %41 stays %41 and does not turn into
    // A.
    Outcome want;
  } cases[] = {
      {"one message", {{"\x08\x01"}}, {true, "\x08\x01"}},
      {"empty message", {{""}}, {true, ""}},
      {"multi-line message",
       {{}, grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "first\nsecond")},
       {false, "rpc error: code = FailedPrecondition desc = " + orv::sanitize("first\nsecond")}},
      {"percent signs",
       {{}, grpc::Status(grpc::StatusCode::INTERNAL, "100% sure, %41 and %zz")},
       {false, "rpc error: code = Internal desc = 100% sure, %41 and %zz"}},
      {"not UTF-8",
       {{}, grpc::Status(grpc::StatusCode::INTERNAL, "bad \xff\xfe bytes")},
       {false, "rpc error: code = Internal desc = " + orv::sanitize("bad \xff\xfe bytes")}},
      {"8 KiB message",
       {{}, grpc::Status(grpc::StatusCode::ABORTED, longText)},
       {false, "rpc error: code = Aborted desc = " + longText}},
      {"status after a message",
       {{"\x08\x01"}, grpc::Status(grpc::StatusCode::UNAVAILABLE, "draining")},
       {false, "rpc error: code = Unavailable desc = draining"}},
      {"no message",
       {{}, grpc::Status::OK},
       {false, "rpc error: code = Internal desc = the daemon's Down reply holds no message"}},
      {"two messages",
       {{"", ""}},
       {false,
        "rpc error: code = Internal desc = the daemon's Down reply holds more than one message"}},
      {"one byte over the receive limit",
       {{std::string(orv::rpc::kMaxReceiveBytes + 1, 'x')}},
       {false,
        "rpc error: code = ResourceExhausted desc = received message larger than max "
        "(67108865 vs. 67108864)"}},
  };
  // One server, scripted anew for each case; each case is a new client.
  TempDir dir;
  ScriptedGrpcServer server(dir.file("orvd.sock"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the call, since it sets what the server answers to Down for this row.
    server.script("Down", c.reply);
    auto got = callDown(server.socketPath());
    EXPECT_EQ(got.ok, c.want.ok);
    EXPECT_EQ(got.text, c.want.text);
  }
}

TEST(Transport, DeadlineOfACallThatDoesNotAnswer) {
  TempDir dir;
  ScriptedGrpcServer server(dir.file("orvd.sock"));
  // The delay is well over the 300 ms limit, so the deadline has to end the call.
  server.script("Down", {.messages = {""}, .delay = 2s});
  auto start = orv::Clock::now();
  auto got = callDown(server.socketPath(), 300ms);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text, "rpc error: code = DeadlineExceeded desc = context deadline exceeded");
  // Below the server's 2 s delay, so the call cannot have waited for the late reply.
  EXPECT_LT(orv::Clock::now() - start, 1500ms);
}

TEST(Transport, LargeReplyAndLongStream) {
  FakeDaemon daemon;
  // Each peer takes about 26 bytes on the wire, some 2.6 MB in all, which is under the 64 MiB
  // receive limit.
  for (int i = 0; i < 100000; ++i) {
    auto* p = daemon.status.add_peers();
    p->set_host_name("peer-" + std::to_string(i));
    p->add_addrs("100.64.0.1");
  }
  std::vector<Event> events(50000, Event{"netmap", R"({"n":1})"});
  events.push_back(Event{"state", R"({"state":"Running"})"});
  // The stream stays open after the last event, so the watch has to end by its match.
  daemon.events = EventScript{events, EventScript::End::Hold};

  DaemonServiceClient client(daemon.socketPath());
  orv::Context background;
  // One context serves both calls, so the 60 s cover the status reply and the whole stream
  // together.
  auto ctx = background.withTimeout(60s);
  lite::GetStatusResponse status;
  auto st = orv::rpc::unaryCall(ctx, client, methods::GetStatus, lite::GetStatusRequest(), &status);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(status.peers_size(), 100000);
  // Reading the last peer shows that the tail of the large reply arrived whole.
  EXPECT_EQ(status.peers(99999).host_name(), "peer-99999");

  int seen = 0;
  st = orv::rpc::watchUntil(ctx, client, [&](std::string_view type, std::string_view) {
    ++seen;
    return type == "state";
  });
  ASSERT_TRUE(st) << st.error().message();
  // 50000 "netmap" events plus the matching "state" event: none is lost or offered twice.
  EXPECT_EQ(seen, 50001);
  // Both calls over the one connection, each once.
  EXPECT_EQ(daemon.methods(), (std::vector<std::string>{"GetStatus", "WatchEvents"}));
}

TEST(Transport, NewConnectionAfterAGracefulClose) {
  // GOAWAY 100 ms after each connection opens: a call in flight finishes on
  // it, a later one goes over a new connection.
  TempDir dir;
  ScriptedGrpcServer server(dir.file("orvd.sock"), 100ms);
  // 400 ms outlasts the 100 ms before GOAWAY, so the close arrives while the first call is still
  // waiting for its reply.
  server.script("Down", {.messages = {"\x08\x01"}, .delay = 400ms});
  DaemonServiceClient client(server.socketPath());
  orv::Context background;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // A fresh deadline for each round, so the delays and pauses of earlier rounds do not use up a
    // later call's time.
    auto ctx = background.withTimeout(5s);
    std::string reply;
    auto st = orv::rpc::unaryCall(ctx, client, methods::Down, lite::DownRequest(), &reply);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(reply, "\x08\x01");
    // Gives the old connection time to finish closing, so the next call does not race with it.
    std::this_thread::sleep_for(200ms);
  }
  // One entry for each round: no call reached the server a second time through a retry.
  EXPECT_EQ(server.methods(), (std::vector<std::string>{"Down", "Down", "Down"}));
}

}  // namespace
