// The client against a daemon that writes raw frames: every way a reply can
// end, well-formed or not, ends the call at once with the status received,
// or with the error that names what went wrong; only a daemon that stays
// silent makes a call wait for its limit.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "rpc/daemon_client.h"
#include "rpc/events.h"
#include "support/frame_daemon.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using orv::rpc::DaemonServiceClient;
using testing_support::FrameDaemon;
using testing_support::FrameWriter;
using testing_support::TempDir;
namespace h2 = testing_support::h2;
namespace methods = orv::rpc::methods;
namespace lite = orv::daemon::v1::lite;
using Call = FrameDaemon::Call;

// A limit far beyond what any answer takes: a call that ends well before it
// was ended by the answer.
constexpr auto kLongLimit = 20s;
// A call that waited out its 20 s limit would overshoot this bound fourfold, while an answered one
// has 5 s of room for a slow machine.
constexpr auto kWellBefore = 5s;

// What a test compares after one call. The two fields are judged apart, because the right words
// may still arrive too late, or at the wrong limit.
struct Outcome {
  std::string text;  // the reply's bytes, or the error message
  std::chrono::milliseconds elapsed;
};

// Makes one Down call with a client of its own, so a case does not start on a connection that an
// earlier case has upset. The limit starts to run in withTimeout, a moment before the stopwatch is
// read, so a call ended by its limit can measure slightly less than that limit.
Outcome callDown(const std::string& socket, std::chrono::milliseconds limit) {
  DaemonServiceClient client(socket);
  orv::Context background;
  auto ctx = background.withTimeout(limit);
  std::string reply;
  const auto start = orv::Clock::now();
  auto st = orv::rpc::unaryCall(ctx, client, methods::Down, lite::DownRequest(), &reply);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(orv::Clock::now() - start);
  // The "reply: " prefix keeps success apart from failure: an error whose message happened to
  // equal the reply's bytes would still not match. st.error() is read only when the call failed.
  return {st ? "reply: " + reply : st.error().message(), elapsed};
}

// Builds the whole error text, so a case checks the code's name and the description in one
// comparison: rpcError("NotFound", "no") gives "rpc error: code = NotFound desc = no". The
// description goes in unchanged, spaces at its ends included.
std::string rpcError(const std::string& code, const std::string& desc) {
  return "rpc error: code = " + code + " desc = " + desc;
}

const std::string kNoMessage = "the daemon's Down reply holds no message";
// The library's word for a reply that breaks HTTP's rules of a message.
const std::string kMessagingError = "Violation in HTTP messaging rule";

// A frame of a type HTTP/2 does not define, which the client must ignore.
std::string unknownFrame() {
  // A 9-byte frame header, then the payload: length 4, type 0xEE, no flags, stream 0. The literal
  // is split before "abcd" because those letters are hex digits and would be read as part of the
  // last \x00. The s suffix covers both pieces and keeps the zero bytes, at which a plain C string
  // would end.
  return "\x00\x00\x04\xEE\x00\x00\x00\x00\x00"
         "abcd"s;
}

// Runs each row against a daemon of its own: the script answers the call, and the row passes if
// the text matches exactly and comes well before the limit. Since the limit is long, a client that
// missed the end of a reply would fail on both checks.
TEST(DaemonFrames, EveryEndOfAUnaryCall) {
  // 61440 bytes, well over the 8192 that the client keeps of a description or a content type. The
  // wanted text is therefore the first 8192 bytes and a mark that the rest was cut.
  const std::string big(60 << 10, 'b');
  const std::string cut(8192, 'b');
  struct Case {
    const char* name;
    FrameDaemon::Script script;
    std::string want;
    // Set only by the rows at the end of the table, where the connection fails before a call can
    // be answered; their scripts are empty for that reason.
    FrameDaemon::Greeting greeting = {};
  } cases[] = {
      // Descriptions as sent, spaces around them included.
      {"trailing space",
       [](FrameWriter& w, const Call& c) {
         // Here the status comes in a second header block, after the reply's head. The next row
         // sends everything in a single block, so the spaces must survive on both paths.
         w.replyHeaders(c.stream);
         w.trailers(c.stream, "5", "m170- ");
       },
       rpcError("NotFound", "m170- ")},
      {"leading space and tab, trailers only",
       [](FrameWriter& w, const Call& c) { w.trailersOnly(c.stream, "9", " \tnot now\t "); },
       rpcError("FailedPrecondition", " ?not now? ")},
      {"percent-encoded and stray percent signs",
       [](FrameWriter& w, const Call& c) {
         // %25 and %2C decode to a percent sign and a comma. %zz has no hex digits and %4 is one
         // digit short, so both stay as they were sent instead of spoiling the description.
         w.trailersOnly(c.stream, "13", "100%25 sure%2C %zz and %4");
       },
       rpcError("Internal", "100% sure, %zz and %4")},
      {"raw control byte in the description",
       [](FrameWriter& w, const Call& c) { w.trailersOnly(c.stream, "5", "bad\x01line\x7f"); },
       rpcError("NotFound", "bad?line?")},
      {"bytes that are not UTF-8",
       [](FrameWriter& w, const Call& c) { w.trailersOnly(c.stream, "10", "caf\xE9 \xFF"); },
       rpcError("Aborted", "caf? ?")},
      {"raw control byte in a trailer after the status",
       [](FrameWriter& w, const Call& c) {
         w.replyHeaders(c.stream);
         // The value of x-note holds byte 0x01, which a header value may not contain. The field is
         // not needed for the result, so the status read before it stands.
         w.headers(c.stream, {{"grpc-status", "7"}, {"grpc-message", "no"}, {"x-note", "a\x01z"}},
                   true);
       },
       rpcError("PermissionDenied", "no")},
      {"raw control byte in a trailer before the status",  // the library reads on
       [](FrameWriter& w, const Call& c) {
         w.replyHeaders(c.stream);
         w.headers(c.stream, {{"x-note", "a\x01z"}, {"grpc-status", "7"}, {"grpc-message", "no"}},
                   true);
       },
       rpcError("PermissionDenied", "no")},
      {"upper-case trailer name before the status",
       [](FrameWriter& w, const Call& c) {
         w.replyHeaders(c.stream);
         // HTTP/2 allows only lower-case field names. Unlike the bad value in the row above, a bad
         // name makes the whole reply malformed, so status 7 behind it does not count and the call
         // ends as Internal.
         w.headers(c.stream, {{"X-Note", "z"}, {"grpc-status", "7"}, {"grpc-message", "no"}}, true);
       },
       rpcError("Internal",
                "the daemon broke HTTP/2 in its reply: Invalid HTTP header field was received")},
      {"pseudo-header in the trailers, no status",
       [](FrameWriter& w, const Call& c) {
         w.replyHeaders(c.stream);
         // Pseudo-headers such as :status belong in the head of a reply; in trailers they are
         // malformed. The error must name this breach and not merely report that the status is
         // absent.
         w.headers(c.stream, {{":status", "200"}}, true);
       },
       rpcError("Internal",
                "the daemon broke HTTP/2 in its reply: Invalid HTTP header field was received")},
      {"status code that is not a number",
       [](FrameWriter& w, const Call& c) {
         w.headers(c.stream, {{":status", "2x0"}, {"content-type", "application/grpc"}}, false);
       },
       rpcError("Internal",
                "the daemon broke HTTP/2 in its reply: Invalid HTTP header field was received")},
      {"no status: end of stream after the headers",
       [](FrameWriter& w, const Call& c) {
         // The stream ends with the head, which carries no grpc-status. HTTP 200 alone says
         // nothing about the outcome of the call, so this may not pass for success.
         w.headers(c.stream, {{":status", "200"}, {"content-type", "application/grpc"}}, true);
       },
       rpcError("Internal", "the daemon ended the call without a status")},
      {"OK without a message",
       [](FrameWriter& w, const Call& c) { w.trailersOnly(c.stream, "0", ""); },
       rpcError("Internal", kNoMessage)},
      {"status outside the codes",
       [](FrameWriter& w, const Call& c) { w.trailersOnly(c.stream, "17", "odd"); },
       rpcError("Unknown", "odd")},
      {"status that is no number",
       [](FrameWriter& w, const Call& c) { w.trailersOnly(c.stream, "five", "odd"); },
       rpcError("Unknown", "odd")},
      {"description over the bound",
       [&](FrameWriter& w, const Call& c) { w.trailersOnly(c.stream, "14", big); },
       rpcError("Unavailable", cut + " [truncated]")},
      // Longer than the client decodes a header field: a daemon that keeps to
      // the header list size the client announced resets the call, as
      // grpc-go does, and the connection stays usable.
      {"description over the client's header list size",
       [](FrameWriter& w, const Call& c) {
         const std::string huge(70 << 10, 'x');
         // The limit is whatever this client announced in its SETTINGS. HTTP/2 counts names and a
         // fixed overhead besides the values, so a value of 71680 bytes that exceeds the limit by
         // itself is certainly too much.
         auto limit = c.clientSettings.find(h2::kMaxHeaderListSize);
         if (limit != c.clientSettings.end() && huge.size() > limit->second) {
           return w.rst(c.stream, h2::kInternalError);
         }
         // Reached when the client announced no limit, or one of at least 71680. Status 13 is
         // Internal too, the same code as the reset gives, so only the description tells the two
         // ways apart.
         w.trailersOnly(c.stream, "13", huge);
       },
       rpcError("Internal", "stream terminated by RST_STREAM with error code: INTERNAL_ERROR")},

      // A status counts only from a header block that the library accepted
      // and that ends the stream; a reply that breaks HTTP/2 after an OK is
      // no success.
      {"OK trailers that leave the stream open",
       [](FrameWriter& w, const Call& c) {
         w.replyHeaders(c.stream);
         // A complete protobuf message: field 1 as a varint with the value 1. With a good message
         // and an OK both received, only the missing end of the stream can be what fails the call.
         w.message(c.stream, "\x08\x01");
         // The last argument is the end-of-stream flag. A header block that follows data must
         // carry it; without it the library reports a violation, and the call ends there instead
         // of waiting for more frames.
         w.headers(c.stream, {{"grpc-status", "0"}}, false);
       },
       rpcError("Internal", "the daemon broke HTTP/2 in its reply: " + kMessagingError)},
      {"OK trailers, then a field the library refuses",
       [](FrameWriter& w, const Call& c) {
         w.replyHeaders(c.stream);
         w.message(c.stream, "\x08\x01");
         // The OK comes before the refused name, so a client that took the status as soon as it
         // saw it would report success here.
         w.headers(c.stream, {{"grpc-status", "0"}, {"X-Note", "z"}}, true);
       },
       rpcError("Internal",
                "the daemon broke HTTP/2 in its reply: Invalid HTTP header field was received")},
      {"OK in a reply head that leaves the stream open, then a reset",
       [](FrameWriter& w, const Call& c) {
         w.headers(c.stream,
                   {{":status", "200"}, {"content-type", "application/grpc"}, {"grpc-status", "0"}},
                   false);
         w.message(c.stream, "\x08\x01");
         // The OK in the head was not final, as that block left the stream open. The reset is what
         // ends the call, and so it gives the error, although a whole message has arrived.
         w.rst(c.stream, h2::kInternalError);
       },
       rpcError("Internal", "stream terminated by RST_STREAM with error code: INTERNAL_ERROR")},
      {"status in a reply head that leaves the stream open, trailers without one",
       [](FrameWriter& w, const Call& c) {
         w.headers(c.stream,
                   {{":status", "200"},
                    {"content-type", "application/grpc"},
                    {"grpc-status", "13"},
                    {"grpc-message", "early"}},
                   false);
         w.message(c.stream, "\x08\x01");
         // These trailers end the stream and hold no status. The earlier 13 must not fill in for
         // it: both results are Internal, but the description "early" would show that it had.
         w.headers(c.stream, {{"x-note", "late"}}, true);
       },
       rpcError("Internal", "the daemon ended the call without a status")},

      // Replies that are not gRPC: judged by their HTTP status, body unread.
      {"503 text page",
       [](FrameWriter& w, const Call& c) {
         w.headers(c.stream, {{":status", "503"}, {"content-type", "text/plain"}}, false);
         w.data(c.stream, "Service Unavailable\n", true);
       },
       rpcError("Unavailable", "unexpected HTTP status code received from the daemon: 503")},
      {"401 text page",
       [](FrameWriter& w, const Call& c) {
         w.headers(c.stream, {{":status", "401"}, {"content-type", "text/plain"}}, false);
         w.data(c.stream, "Unauthorized", true);
       },
       rpcError("Unauthenticated", "unexpected HTTP status code received from the daemon: 401")},
      {"404 HTML page, never ended",
       [](FrameWriter& w, const Call& c) {
         w.headers(c.stream, {{":status", "404"}, {"content-type", "text/html"}}, false);
         // No end flag is sent, so the stream stays open. The client has to decide from the
         // headers alone; waiting for the rest of the page would use up the 20 s.
         w.data(c.stream, "<html><body>Not Found</body></html>");
       },
       rpcError("Unimplemented", "unexpected HTTP status code received from the daemon: 404")},
      {"200 HTML page",
       [](FrameWriter& w, const Call& c) {
         // HTTP 200 gives no reason to fail, so here it is the content type that does, and the
         // error quotes it.
         w.headers(c.stream, {{":status", "200"}, {"content-type", "text/html"}}, false);
         w.data(c.stream, "<html>hello</html>", true);
       },
       rpcError("Unknown", "unexpected content-type \"text/html\"")},
      {"gRPC content type and an error status",
       [](FrameWriter& w, const Call& c) {
         // The content type is right this time and the HTTP status still decides: 502 becomes
         // Unavailable, not a complaint about a call without a status.
         w.headers(c.stream, {{":status", "502"}, {"content-type", "application/grpc"}}, true);
       },
       rpcError("Unavailable", "unexpected HTTP status code received from the daemon: 502")},
      {"content type over the bound",
       [&](FrameWriter& w, const Call& c) {
         w.headers(c.stream, {{":status", "200"}, {"content-type", big}}, true);
       },
       rpcError("Unknown", "unexpected content-type \"" + cut + " [truncated]\"")},

      // Resets and the end of the connection.
      {"reset, no error, before any answer",
       [](FrameWriter& w, const Call& c) { w.rst(c.stream, h2::kNoError); },
       rpcError("Internal", "stream terminated by RST_STREAM with error code: NO_ERROR")},
      {"reset, refused", [](FrameWriter& w, const Call& c) { w.rst(c.stream, h2::kRefusedStream); },
       rpcError("Unavailable", "stream terminated by RST_STREAM with error code: REFUSED_STREAM")},
      {"reset, cancel, after a message",
       [](FrameWriter& w, const Call& c) {
         w.replyHeaders(c.stream);
         w.message(c.stream, "\x08\x01");
         // The message is complete but no status followed it, so the reset outweighs it and the
         // call is Canceled.
         w.rst(c.stream, h2::kCancel);
       },
       rpcError("Canceled", "stream terminated by RST_STREAM with error code: CANCEL")},
      {"reset, calm down",
       [](FrameWriter& w, const Call& c) { w.rst(c.stream, h2::kEnhanceYourCalm); },
       rpcError("ResourceExhausted",
                "stream terminated by RST_STREAM with error code: ENHANCE_YOUR_CALM")},
      {"reset, a code HTTP/2 does not define",
       [](FrameWriter& w, const Call& c) { w.rst(c.stream, 0x99); },
       rpcError("Internal", "stream terminated by RST_STREAM with error code: 0x99")},
      {"GOAWAY that refuses the call",
       [](FrameWriter& w, const Call&) { w.goaway(0, h2::kNoError); },
       rpcError("Unavailable",
                "the daemon closed the connection (GOAWAY with error code NO_ERROR) before "
                "taking the call")},
      {"GOAWAY for a protocol error",
       [](FrameWriter& w, const Call&) { w.goaway(0, h2::kProtocolError); },
       rpcError("Unavailable",
                "the daemon closed the connection (GOAWAY with error code PROTOCOL_ERROR) before "
                "taking the call")},
      {"connection closed after the headers",
       [](FrameWriter& w, const Call& c) {
         w.replyHeaders(c.stream);
         w.close();
       },
       rpcError("Unavailable", "the daemon closed the connection")},
      {"GOAWAY that lets the call finish",
       [](FrameWriter& w, const Call& c) {
         // The GOAWAY names this call's stream as the last one the daemon will handle, so the call
         // goes on and its answer counts. In the two refusing rows above the last stream is 0,
         // which is below that of every call.
         w.goaway(c.stream, h2::kNoError);
         w.replyHeaders(c.stream);
         w.message(c.stream, "\x08\x01");
         w.trailers(c.stream, "0", "");
       },
       "reply: \x08\x01"},

      // Messages.
      {"message cut short, then OK",
       [](FrameWriter& w, const Call& c) {
         w.replyHeaders(c.stream);
         // A message starts with a flag byte and a four-byte length. This one announces 10 bytes
         // and sends 3, so even an OK status cannot make it a reply. The literal is split so that
         // "abc" is not read as more hex digits after \x0a.
         w.data(c.stream,
                "\x00\x00\x00\x00\x0a"
                "abc"s);
         w.trailers(c.stream, "0", "");
       },
       rpcError("Internal", "the reply ended inside a message")},
      {"message cut short, then an error status",
       [](FrameWriter& w, const Call& c) {
         w.replyHeaders(c.stream);
         // Only three of the five prefix bytes arrive. The daemon's own error explains more than
         // the broken message does, so status 8 is the one reported.
         w.data(c.stream, "\x00\x00\x00"s);
         w.trailers(c.stream, "8", "too big");
       },
       rpcError("ResourceExhausted", "too big")},
      {"64 MiB announced, 1 MiB sent, then OK",
       [](FrameWriter& w, const Call& c) {
         w.replyHeaders(c.stream);
         // The length 0x04000000 is 67108864 bytes, 64 MiB, of which one sixty-fourth follows. The
         // end of the stream must settle the call, without a wait for the remaining 63 MiB.
         w.data(c.stream, "\x00\x04\x00\x00\x00"s + std::string(1 << 20, 'x'));
         w.trailers(c.stream, "0", "");
       },
       rpcError("Internal", "the reply ended inside a message")},
      {"compressed message",
       [](FrameWriter& w, const Call& c) {
         w.replyHeaders(c.stream);
         // The first byte, 1, marks the message as compressed. No trailers follow, so the client
         // must fail on the flag itself or the call would run to its limit.
         w.data(c.stream, "\x01\x00\x00\x00\x00"s);
       },
       rpcError("Internal", "the daemon sent a compressed message, which was not asked for")},
      {"message flags unknown",
       [](FrameWriter& w, const Call& c) {
         w.replyHeaders(c.stream);
         // Flag 0x80 is neither 0 for plain nor 1 for compressed. Again nothing follows, so the
         // error has to come from the prefix alone.
         w.data(c.stream, "\x80\x00\x00\x00\x00"s);
       },
       rpcError("Internal", "the daemon sent a message with unknown flags")},
      {"frames to ignore around the answer",
       [](FrameWriter& w, const Call& c) {
         for (int i = 0; i < 1000; ++i) w.raw(unknownFrame());
         w.replyHeaders(c.stream);
         // Empty DATA frames are legal and carry no part of a message, so a thousand of them must
         // neither end the reply nor count as an empty message.
         for (int i = 0; i < 1000; ++i) w.data(c.stream, "");
         // PRIORITY takes exactly five bytes: four for the stream depended on and one for the
         // weight. It has no bearing on the reply.
         w.frame(h2::kPriority, 0, c.stream, "\x00\x00\x00\x00\x10"s);
         w.message(c.stream, "\x08\x02");
         // A PING must carry eight bytes. It belongs to the connection, hence stream 0, and
         // arrives between the message and its status, where it must not disturb the call.
         w.frame(h2::kPing, 0, 0, "12345678");
         w.trailers(c.stream, "0", "");
       },
       "reply: \x08\x02"},

      // The connection itself.
      {"HTTP/1.1 reply", [](FrameWriter&, const Call&) {},
       rpcError("Unavailable", "connection error: the daemon answered in HTTP/1, not HTTP/2"),
       [](FrameWriter& w) { w.raw("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"); }},
      {"TLS reply", [](FrameWriter&, const Call&) {},
       rpcError("Unavailable",
                "connection error: the daemon answered with TLS, not plaintext HTTP/2"),
       [](FrameWriter& w) { w.raw("\x16\x03\x01\x00\x02\x02\x28"s); }},
      {"SETTINGS of a wrong length", [](FrameWriter&, const Call&) {},
       rpcError("Unavailable", "connection error: the daemon broke HTTP/2: FRAME_SIZE_ERROR"),
       [](FrameWriter& w) { w.frame(h2::kSettings, 0, 0, "\x00\x03\x00"s); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the daemon, so it is destroyed after it: the socket's directory outlives the
    // daemon that listens there.
    TempDir dir;
    FrameDaemon daemon(dir.file("orvd.sock"), c.script, c.greeting);
    auto got = callDown(daemon.socketPath(), kLongLimit);
    EXPECT_EQ(got.text, c.want);
    // Catches a client that finds the right words but gives them late, which the comparison of
    // texts cannot show.
    EXPECT_LT(got.elapsed, kWellBefore);
  }
}

// The counterpart of the table above: nothing here ends the stream, so the call's own limit must,
// neither early nor much too late.
TEST(DaemonFrames, SilenceWaitsForTheLimit) {
  struct Case {
    const char* name;
    FrameDaemon::Script script;
  } cases[] = {
      {"headers only", [](FrameWriter& w, const Call& c) { w.replyHeaders(c.stream); }},
      {"a length announced and not all sent",
       [](FrameWriter& w, const Call& c) {
         w.replyHeaders(c.stream);
         // The length 0x00010000 announces 65536 bytes and 100 are sent. Unlike the cut messages
         // above, the stream stays open, so the rest might still come and the client has to wait.
         w.data(c.stream, "\x00\x00\x01\x00\x00"s + std::string(100, 'x'));
       }},
      {"a flood of frames to ignore",
       [](FrameWriter& w, const Call& c) {
         w.replyHeaders(c.stream);
         // The flood lasts 5 s, beyond both the 700 ms limit and the 2500 ms bound below. A client
         // that looked at its clock only when the frames paused would be caught.
         w.flood(unknownFrame(), 5s);
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FrameDaemon daemon(dir.file("orvd.sock"), c.script);
    auto got = callDown(daemon.socketPath(), 700ms);
    EXPECT_EQ(got.text, rpcError("DeadlineExceeded", "context deadline exceeded"));
    // Ten milliseconds under the limit, because the limit starts before the stopwatch and the
    // measured time is cut to whole milliseconds.
    EXPECT_GE(got.elapsed, 690ms);
    EXPECT_LT(got.elapsed, 2500ms);
  }
}

// A daemon that enforces the grpc-timeout it is sent ends the call with its
// own words a hair before our clock does: the end is our deadline's. Its
// DeadlineExceeded for a limit of its own, well before ours, stays its own.
TEST(DaemonFrames, DeadlineExceededAtOurDeadlineReadsAsOurs) {
  constexpr auto kLimit = 1000ms;
  constexpr auto kEarly = 80ms;  // within the slack the client allows the daemon's clock
  TempDir dir;
  FrameDaemon atDeadline(dir.file("at.sock"), [&](FrameWriter& w, const Call& c) {
    // The sleep starts when the call reaches the daemon, so the answer leaves about 920 ms into
    // the call's 1000 ms, or somewhat later under load.
    std::this_thread::sleep_for(kLimit - kEarly);
    // Code 4 is DeadlineExceeded, the same code as the client's own. The wording differs from
    // "context deadline exceeded", so the text shows whose words the caller gets.
    w.trailersOnly(c.stream, "4", "Deadline exceeded");
  });
  // The daemon's answer must come first for the case to mean anything; on
  // a machine so loaded that it comes late, the call is tried again.
  Outcome got;
  // The first attempt that ends in time is kept. The loop body runs at least once, so got is set
  // before it is read.
  for (int attempt = 0; attempt < 3; ++attempt) {
    got = callDown(atDeadline.socketPath(), kLimit);
    if (got.elapsed < kLimit) break;
  }
  // If all three attempts were late, the test fails here. The text below would match even then,
  // since the client's own clock gives the same words, and would prove nothing.
  EXPECT_LT(got.elapsed, kLimit);
  EXPECT_EQ(got.text, rpcError("DeadlineExceeded", "context deadline exceeded"));

  // Sends the same status and words at once, with nearly all of the 20 s left. The time left is
  // thus the only thing that separates this answer from the one that was replaced.
  FrameDaemon ownLimit(dir.file("own.sock"), [](FrameWriter& w, const Call& c) {
    w.trailersOnly(c.stream, "4", "Deadline exceeded");
  });
  EXPECT_EQ(callDown(ownLimit.socketPath(), kLongLimit).text,
            rpcError("DeadlineExceeded", "Deadline exceeded"));
}

TEST(DaemonFrames, AFloodBetweenTwoCallsEndsAtTheNextCallsLimit) {
  // The first call is answered, then frames to ignore keep coming: the next
  // call on the connection ends at its own limit, not when the flood stops.
  const std::string priority = "\x00\x00\x05\x02\x00\x00\x00\x00\x01\x00\x00\x00\x00\x10"s;
  // Two kinds of frame to ignore: a type unknown to HTTP/2, and PRIORITY, which HTTP/2 defines,
  // sent for stream 1. The daemon's script refers to this loop's string, which is sound because
  // the daemon is destroyed at the end of each round.
  for (const std::string& one : {unknownFrame(), priority}) {
    TempDir dir;
    FrameDaemon daemon(dir.file("orvd.sock"), [&](FrameWriter& w, const Call& c) {
      w.trailersOnly(c.stream, "5", "first");
      // The next call starts about 0.3 s into the flood and must end before about 2.8 s, so 8 s of
      // frames cover it entirely.
      w.flood(one, 8s);
    });
    // One client serves both calls, unlike in callDown: the second must meet the connection that
    // is being flooded.
    DaemonServiceClient client(daemon.socketPath());
    orv::Context background;
    std::string reply;
    {
      auto ctx = background.withTimeout(kLongLimit);
      auto st = orv::rpc::unaryCall(ctx, client, methods::Down, lite::DownRequest(), &reply);
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), rpcError("NotFound", "first"));
    }
    // The flood is under way when the next call starts.
    std::this_thread::sleep_for(300ms);
    // Taken after the pause, so the second call has its full 700 ms.
    auto ctx = background.withTimeout(700ms);
    const auto start = orv::Clock::now();
    auto st = orv::rpc::unaryCall(ctx, client, methods::Down, lite::DownRequest(), &reply);
    const auto elapsed = orv::Clock::now() - start;
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), rpcError("DeadlineExceeded", "context deadline exceeded"));
    EXPECT_LT(elapsed, 2500ms);
  }
}

// A watch has no successful end of its own here: each way the stream can stop, an orderly one
// included, comes back as an error that starts with "event stream closed: ".
TEST(DaemonFrames, EventStreamEnds) {
  struct Case {
    const char* name;
    FrameDaemon::Script script;
    std::string want;
  } cases[] = {
      {"status with a trailing space",
       [](FrameWriter& w, const Call& c) {
         w.replyHeaders(c.stream);
         w.trailers(c.stream, "13", "boom ");
       },
       "event stream closed: " + rpcError("Internal", "boom ")},
      {"connection lost after the headers",
       [](FrameWriter& w, const Call& c) {
         w.replyHeaders(c.stream);
         w.close();
       },
       "event stream closed: " + rpcError("Unavailable", "the daemon closed the connection")},
      {"connection lost before the headers", [](FrameWriter& w, const Call&) { w.close(); },
       "event stream closed: " + rpcError("Unavailable", "the daemon closed the connection")},
      {"ended normally", [](FrameWriter& w, const Call& c) { w.trailersOnly(c.stream, "0", ""); },
       "event stream closed: EOF"},
      {"reset after an event",
       [](FrameWriter& w, const Call& c) {
         lite::WatchEventsResponse e;
         e.set_type("netmap");
         w.replyHeaders(c.stream);
         w.message(c.stream, e.SerializeAsString());
         // The event before it was delivered and did not satisfy the watch, so the reset is what
         // the caller learns of.
         w.rst(c.stream, h2::kInternalError);
       },
       "event stream closed: " +
           rpcError("Internal", "stream terminated by RST_STREAM with error code: INTERNAL_ERROR")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FrameDaemon daemon(dir.file("orvd.sock"), c.script);
    DaemonServiceClient client(daemon.socketPath());
    orv::Context background;
    auto ctx = background.withTimeout(kLongLimit);
    const auto start = orv::Clock::now();
    // The callback turns down every event, so the watch cannot finish by finding what it looks
    // for; it goes on until the stream ends.
    auto st =
        orv::rpc::watchUntil(ctx, client, [](std::string_view, std::string_view) { return false; });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.want);
    // Shows that the end of the stream stopped the watch, not the 20 s limit.
    EXPECT_LT(orv::Clock::now() - start, kWellBefore);
  }
}

}  // namespace
