// Waiting on the daemon's event stream: the predicates, the reading of event
// data, and watchUntil against a real server of the protocol.
#include "rpc/events.h"

#include <gtest/gtest.h>

#include "support/fake_daemon.h"

using orv::rpc::isAuthComplete;
using orv::rpc::jsonStringField;
using orv::rpc::waitForState;
using orv::rpc::watchUntil;
using testing_support::EventScript;
using testing_support::FakeDaemon;

namespace pb = orv::daemon::v1;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// Each row goes through both predicates, so one input fixes two verdicts. For state events,
// Running and Starting complete the sign-in, while NeedsLogin and the miscased running do not. An
// auth_url event completes it only when no non-empty address can be read from the data.
TEST(EventPredicates, Table) {
  auto running = waitForState("Running");
  struct Case {
    std::string type;
    std::string data;
    bool up;     // waitForState("Running")
    bool login;  // isAuthComplete
  };
  // Type, key and value are all compared with case: "State" as type, "State" as key and "running"
  // as value each fail. White space after the object is accepted, but other trailing bytes make
  // the whole data unreadable. Unreadable data then pulls the two event types apart: a state event
  // is refused, while an auth_url event counts as complete because no address is left to visit.
  const Case cases[] = {
      {"state", R"({"state":"Running"})", true, true},
      {"state", R"({"state":"Starting"})", false, true},
      {"state", R"({"state":"NeedsLogin"})", false, false},
      {"state", R"({"state":"running"})", false, false},
      {"State", R"({"state":"Running"})", false, false},
      {"state", R"({"State":"Running"})", false, false},
      {"state", R"({"state":["Running"]})", false, false},
      {"state", "", false, false},
      {"state", "{not json", false, false},
      {"state", R"({"state":"Running"} x)", false, false},
      // The document is the whole of the data: a NUL is no end of it.
      {"state", "{\"state\":\"Running\"}\0junk"s, false, false},
      {"state", "{\"state\":\"Running\"}\n\0"s, false, false},
      {"state", "{\"state\":\"Running\"} \t\r\n"s, true, true},
      {"auth_url", "{\"auth_url\":\"https://ctl/a/1\"}\0junk"s, false, true},
      {"auth_url", R"({"auth_url":"https://ctl/a/1"})", false, false},
      {"auth_url", R"({"auth_url":""})", false, true},
      {"auth_url", R"({"other":"x"})", false, true},
      {"auth_url", R"({"auth_url":42})", false, true},
      {"auth_url", "definitely not json", false, true},
      {"auth_url", R"(["https://ctl/a/1"])", false, true},
      {"netmap", R"({"state":"Running"})", false, false},
      {"", "", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(running(c.type, c.data), c.up) << c.type << " " << c.data;
    EXPECT_EQ(isAuthComplete(c.type, c.data), c.login) << c.type << " " << c.data;
  }
  // A second target shows that the wanted state comes from the argument: Running, accepted above,
  // is refused here.
  EXPECT_TRUE(waitForState("Stopped")("state", R"({"state":"Stopped"})"));
  EXPECT_FALSE(waitForState("Stopped")("state", R"({"state":"Running"})"));
}

// An empty result stands for a missing member, a value that is not a string and a malformed
// document alike, so callers cannot tell these apart.
TEST(JsonStringField, ReadsOneTopLevelString) {
  struct Case {
    std::string data;
    std::string want;
  };
  // The last duplicate decides even when it is no string: "first" followed by null gives "".
  // Members of nested objects are not seen, whether they come before the top-level one or stand
  // alone. A trailing comma, a comment or a second document voids the whole text, although "k" was
  // readable before it.
  const Case cases[] = {
      {R"({"k":"v"})", "v"},
      {R"(  {"a":1,"k":"tab\there \u00e9 \ud83d\ude00 \"q\""}  )",
       "tab\there \u00e9 \U0001F600 \"q\""},
      {R"({"k":"first","k":"last"})", "last"},
      {R"({"k":"first","k":null})", ""},
      {R"({"x":{"k":"nested"}})", ""},
      {R"({"x":{"k":"nested"},"k":"top"})", "top"},
      {R"({"k":{"k":"v"}})", ""},
      {R"({"K":"v"})", ""},
      {R"({"k":true})", ""},
      {R"({"k":1.5})", ""},
      {R"("k")", ""},
      {"null", ""},
      {"", ""},
      {R"({"k":"v"})"
       "\n"
       R"({"k":"w"})",
       ""},
      {R"({"k":"v",})", ""},
      {R"({"k":"v" /* c */})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonStringField(c.data, "k"), c.want) << c.data;
}

// Broken bytes must not change what the other members say, nor turn a
// broken non-empty text into an empty one.
TEST(JsonStringField, BrokenTextDoesNotHideMembers) {
  // The UTF-8 bytes of U+FFFD, the replacement character.
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string data;
    std::string want;
  };
  const Case cases[] = {
      // Invalid UTF-8 elsewhere in the document.
      {"{\"note\":\"\xff\xfe\",\"k\":\"v\"}", "v"},
      // Invalid UTF-8 in the member itself: still a non-empty text.
      {"{\"k\":\"\xff\"}", fffd},
      {"{\"k\":\"ab\xc3\"}", "ab" + fffd},
      {"{\"k\":\"\xed\xa0\x80\"}", fffd + fffd + fffd},  // an encoded surrogate
      // Lone surrogate escapes read as U+FFFD; a proper pair stays.
      {R"({"k":"\ud800"})", fffd},
      {R"({"k":"\udc00x"})", fffd + "x"},
      {R"({"k":"\ud800\u0041"})", fffd + "A"},
      {R"({"k":"\\ud800"})", "\\ud800"},
      {R"({"note":"\ud800","k":"v"})", "v"},
      // Escaped quotes and backslashes keep strings where they are.
      {R"({"x":"\"\\","k":"v"})", "v"},
      // Outside strings a stray byte stays a syntax error.
      {"{\"k\":\"v\"}\xff", ""},
      {"\xff{\"k\":\"v\"}", ""},
      // A leading byte-order mark makes the data no JSON text.
      {"\xEF\xBB\xBF{\"k\":\"v\"}", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonStringField(c.data, "k"), c.want) << c.data;

  // A pending sign-in stays pending whatever else is broken.
  EXPECT_FALSE(isAuthComplete("auth_url", "{\"x\":\"\xff\",\"auth_url\":\"https://a\"}"));
  // The lone surrogate reads as U+FFFD, which leaves the address non-empty. If it were dropped
  // instead, the address would be empty and the sign-in would wrongly count as complete.
  EXPECT_FALSE(isAuthComplete("auth_url", R"({"auth_url":"\udfff"})"));
}

// Nesting this deep could exhaust the stack of a parser that recurses once per bracket.
TEST(JsonStringField, SurvivesHugeAndDeepData) {
  std::string deep(200000, '[');
  EXPECT_EQ(jsonStringField(deep, "k"), "");
  // Here the brackets are balanced, so the document is valid and the reader must get past 100000
  // levels to find "k" behind them.
  std::string deepObject =
      R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"k":"v"})";
  EXPECT_EQ(jsonStringField(deepObject, "k"), "v");
  // 3 << 20 is 3145728, so about 3 MiB of text precede the wanted member.
  std::string big = R"({"pad":")" + std::string(3 << 20, 'a') + R"(","k":"v"})";
  EXPECT_EQ(jsonStringField(big, "k"), "v");
}

class WatchUntil : public ::testing::Test {
 protected:
  WatchUntil() : client(std::make_unique<orv::rpc::DaemonServiceClient>(daemon.socketPath())) {}

  // Declared before the client because members are built in this order: the constructor needs the
  // daemon's socket path, and the client is destroyed while the daemon still exists.
  FakeDaemon daemon;
  std::unique_ptr<orv::rpc::DaemonServiceClient> client;
};

TEST_F(WatchUntil, OffersEveryEventUntilOneMatches) {
  // Unreadable state events stand before the match to show that they are passed over and do not
  // end the wait. Stopped comes after the match and must not be seen.
  daemon.events = EventScript{{{"netmap", "{}"},
                               {"state", ""},
                               {"state", "{oops"},
                               {"state", "{\"state\":\"Running\"}\0x"s},
                               {"state", R"({"state":"Starting"})", 20ms},
                               {"state", R"({"state":"Running"})", 20ms},
                               {"state", R"({"state":"Stopped"})"}},
                              EventScript::End::Hold};
  std::vector<std::string> seen;
  orv::Context background;
  auto ctx = background.withTimeout(10s);
  auto start = orv::Clock::now();
  // The predicate records before it decides, so the matching event is in the list too.
  auto st = watchUntil(ctx, *client, [&](std::string_view type, std::string_view data) {
    seen.push_back(std::string(type) + " " + std::string(data));
    return type == "state" && jsonStringField(data, "state") == "Running";
  });
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "netmap {}", "state ", "state {oops", "state {\"state\":\"Running\"}\0x"s,
                      R"(state {"state":"Starting"})", R"(state {"state":"Running"})"}));
  // The held stream is given up at once, not drained until the deadline.
  EXPECT_LT(orv::Clock::now() - start, 3s);
  // A single call means that the unreadable events caused no reopening of the stream.
  EXPECT_EQ(daemon.methods(), std::vector<std::string>{"WatchEvents"});
  // Must hold before the next line dereferences the deadline.
  ASSERT_TRUE(daemon.calls()[0].deadline);
  // The caller's 10 s travel to the daemon with the call; the bound leaves 2 s for delays on the
  // way.
  EXPECT_GT(*daemon.calls()[0].deadline, 8s);
}

// A stream that ends without a match is an error even when the daemon finishes it cleanly. The two
// endings share a message prefix and differ in what the error carries: an end-of-stream kind or
// the daemon's status code.
TEST_F(WatchUntil, StreamEndedByTheDaemon) {
  daemon.events = EventScript{{{"state", R"({"state":"Starting"})"}}, EventScript::End::Finish};
  orv::Context background;
  auto ctx = background.withTimeout(10s);
  auto st = watchUntil(ctx, *client, waitForState("Running"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "event stream closed: EOF");
  EXPECT_TRUE(st.error().is(orv::ErrorKind::EndOfStream));

  daemon.events = EventScript{
      {}, EventScript::End::Fail, grpc::Status(grpc::StatusCode::INTERNAL, "watcher broke")};
  // The same context and client serve a second wait, so a stream that ended must leave both
  // usable.
  st = watchUntil(ctx, *client, waitForState("Running"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "event stream closed: rpc error: code = Internal desc = watcher broke");
  EXPECT_EQ(st.error().findRpcCode(), grpc::StatusCode::INTERNAL);
}

// After one event that does not match the stream stays silent, so only the context can end the
// wait. The error then speaks of a timeout, not of a closed stream.
TEST_F(WatchUntil, DeadlineOfTheCallersContext) {
  daemon.events = EventScript{{{"state", R"({"state":"Starting"})"}}, EventScript::End::Hold};
  orv::Context background;
  auto ctx = background.withTimeout(300ms);
  auto start = orv::Clock::now();
  auto st = watchUntil(ctx, *client, waitForState("Running"));
  auto elapsed = orv::Clock::now() - start;
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "timed out waiting for the daemon: context deadline exceeded");
  EXPECT_TRUE(st.error().is(orv::ErrorKind::DeadlineExceeded));
  // The lower bound sits 10 ms under the 300 ms limit to allow for timer rounding.
  EXPECT_GE(elapsed, 290ms);
  EXPECT_LT(elapsed, 3s);
}

// Failures to open the stream begin with "watch events:", unlike the "event stream closed:" of a
// stream that ends later.
TEST_F(WatchUntil, StreamThatCannotBeOpened) {
  daemon.shutdown();
  orv::Context background;
  auto ctx = background.withTimeout(10s);
  auto st = watchUntil(ctx, *client, waitForState("Running"));
  ASSERT_FALSE(st);
  EXPECT_TRUE(
      st.error().message().starts_with("watch events: rpc error: code = Unavailable desc = "))
      << st.error().message();

  // An ended context never opens the stream.
  orv::Context canceled;
  canceled.cancel();
  // The daemon is still down here, so Canceled in place of Unavailable shows that the context
  // decided the result.
  st = watchUntil(canceled, *client, waitForState("Running"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "watch events: rpc error: code = Canceled desc = context canceled");
}

}  // namespace
