// The device authorization client against a real HTTPS test controller.
#include "signin/device_auth.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orvctl/commands.h"
#include "orvctl/login.h"
#include "support/fake_daemon.h"
#include "support/prerequisites.h"
#include "support/run.h"
#include "support/test_controller.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using orv::signin::HttpClient;
using orv::signin::HttpOptions;
using testing_support::TestController;
using Reply = TestController::Reply;

using testing_support::kCodePath;
using testing_support::kTokenPath;
// A complete success reply, so a test that expects failure has to change the status, the body or
// the trust settings. Its interval of 1 is in controller seconds, which PollRules can scale.
constexpr const char* kCodeReply =
    R"({"device_code":"dc-secret-1","user_code":"WXYZ-1234",)"
    R"("verification_uri":"https://ctl.example/device","expires_in":600,"interval":1})";
constexpr const char* kTokenReply =
    R"({"key":"key-secret-1","endpoint":"https://ctl.example","expiration":"2030-01-01T00:00:00Z"})";

Reply json(int status, std::string body) { return Reply{status, std::move(body)}; }
Reply tokenError(const std::string& code) { return json(400, R"({"error":")" + code + R"("})"); }

HttpOptions trustTestCA() {
  HttpOptions o;
  o.caFile = TestController::caFile();
  return o;
}

// Times in tens of milliseconds instead of seconds.
orv::signin::PollRules fastRules() {
  // One controller second lasts 10 ms here, so an "interval" of 1 in a reply becomes a 10 ms wait.
  orv::signin::PollRules r;
  r.second = 10ms;
  r.defaultInterval = 50ms;
  // The step is four times the 50 ms interval used in the polling test, which makes a slowed poll
  // easy to tell from an ordinary one by its timing.
  r.slowDownStep = 200ms;
  r.maxInterval = 2000ms;
  return r;
}

class DeviceAuthTest : public testing::Test {
 protected:
  void SetUp() override {
    ORV_SKIP_IF_MISSING(testing_support::loopbackMissing());
    auto c = HttpClient::create(trustTestCA());
    ASSERT_TRUE(c) << c.error().message();
    client = std::move(*c);
  }

  TestController ctl;
  std::unique_ptr<HttpClient> client;
  orv::Context ctx;
};

// --- The device-code request.

TEST_F(DeviceAuthTest, CodeRequestSendsTheClientInfoAndReadsTheReply) {
  ctl.script(kCodePath, {json(200, kCodeReply)});
  auto resp = orv::signin::requestDeviceCode(ctx, *client, ctl.baseURL(), "host-a", "Linux");
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->DeviceCode, "dc-secret-1");
  EXPECT_EQ(resp->UserCode, "WXYZ-1234");
  EXPECT_EQ(resp->VerificationURI, "https://ctl.example/device");
  EXPECT_EQ(resp->ExpiresIn, 600);
  EXPECT_EQ(resp->Interval, 1);

  auto reqs = ctl.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, kCodePath);
  // The body is compared as text, so the member order and the absence of spaces are part of what
  // is checked.
  EXPECT_EQ(reqs[0].body, R"({"client_info":{"hostname":"host-a","os":"Linux"}})");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");
  // The expected value is empty, so a default name filled in by the HTTP library would fail the
  // test.
  EXPECT_EQ(reqs[0].header("User-Agent"), "");
}

TEST_F(DeviceAuthTest, CodeRequestFailures) {
  // The body is longer than the 200 bytes an error message keeps. The expected text is one '?' for
  // the control character, 199 'x' and then "...", so the replacement does not change how many
  // bytes of the body are shown.
  std::string body300(300, 'x');
  body300[0] = '\033';  // a terminal control character from the controller
  struct Case {
    const char* name;
    Reply reply;
    std::string error;
  } cases[] = {
      {"201 is not success", json(201, "created"),
       "device code request failed: status 201, body created"},
      {"redirect not followed",
       Reply{302, "moved", "text/plain", {{"Location", "http://127.0.0.1:1/api/auth/device/code"}}},
       "device code request failed: status 302, body moved"},
      {"500 body cut and cleaned", json(500, body300),
       "device code request failed: status 500, body ?" + std::string(199, 'x') + "..."},
      {"not JSON", json(200, "<html>"), "decode device code response: invalid JSON"},
      {"not an object", json(200, "[1]"), "decode device code response: not a JSON object"},
      {"junk after a NUL", json(200, kCodeReply + "\0junk"s),
       "decode device code response: invalid JSON"},
      {"interval as text",
       json(200, R"({"device_code":"a","user_code":"b","verification_uri":"c","interval":"5"})"),
       R"(decode device code response: member "interval" is not an integer)"},
      {"interval as fraction",
       json(200, R"({"device_code":"a","user_code":"b","verification_uri":"c","interval":1.5})"),
       R"(decode device code response: member "interval" is not an integer)"},
      {"code as number", json(200, R"({"device_code":7,"user_code":"b","verification_uri":"c"})"),
       R"(decode device code response: member "device_code" is not a string)"},
      {"missing uri", json(200, R"({"device_code":"a","user_code":"b"})"),
       "device code response is missing required fields"},
      {"empty code", json(200, R"({"device_code":"","user_code":"b","verification_uri":"c"})"),
       "device code response is missing required fields"},
      // A 200 reply longer than the read bound is cut, so it no longer decodes.
      {"body over 64 KiB",
       json(200,
            std::string(R"({"device_code":"a","user_code":"b","verification_uri":"c","pad":")") +
                std::string(70000, 'p') + "\"}"),
       "decode device code response: invalid JSON"},
  };
  // The cases share one controller whose request list keeps growing, which is why the total can be
  // compared with the number of cases after the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctl.script(kCodePath, {c.reply});
    auto resp = orv::signin::requestDeviceCode(ctx, *client, ctl.baseURL(), "h", "Linux");
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().message(), c.error);
  }
  // One request per case: the redirect was not followed.
  EXPECT_EQ(ctl.requests().size(), std::size(cases));
}

// A controller slower than the request limit: the request ends at the limit
// with the library's "timed out", however long the controller would take.
// The tool's limit is 15 s; here it is cut to 200 ms.
TEST_F(DeviceAuthTest, ControllerSlowerThanTheRequestLimit) {
  EXPECT_EQ(HttpOptions{}.timeout, 15s);
  // The limit the tool's sign-in runs with.
  EXPECT_EQ(orvctl::Root(orvctl::RootOptions{}).invocation().signIn.http.timeout, 15s);
  HttpOptions options = trustTestCA();
  options.timeout = 200ms;
  auto shortLimit = HttpClient::create(options);
  ASSERT_TRUE(shortLimit);
  ctl.script(kCodePath, {Reply{200, kCodeReply, "application/json", {}, 60s}});
  auto start = std::chrono::steady_clock::now();
  auto resp = orv::signin::requestDeviceCode(ctx, **shortLimit, ctl.baseURL(), "h", "Linux");
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().message().starts_with("POST \"" + ctl.baseURL() + kCodePath + "\": "))
      << resp.error().message();
  EXPECT_NE(resp.error().message().find("timed out"), std::string::npos) << resp.error().message();
  // libcurl counts its limit in whole milliseconds of its own clock: it may
  // end the request up to one of them before the 200 ms of ours.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 199ms);
}

TEST_F(DeviceAuthTest, CertificatesAreVerified) {
  ctl.script(kCodePath, {json(200, kCodeReply)});
  // The system roots do not include the test CA.
  auto systemRoots = HttpClient::create(HttpOptions{});
  ASSERT_TRUE(systemRoots);
  auto resp = orv::signin::requestDeviceCode(ctx, **systemRoots, ctl.baseURL(), "h", "Linux");
  ASSERT_FALSE(resp);
  EXPECT_TRUE(testing_support::wrapsLibcurlText(
      resp.error().message(),
      "POST \"" + ctl.baseURL() + "/api/auth/device/code\": ", "certificate"));
  EXPECT_TRUE(ctl.requests().empty());
}

// SSL_CERT_DIR names a directory of CA certificates under their subject hash
// (as c_rehash leaves them); it replaces the system roots like SSL_CERT_FILE.
TEST_F(DeviceAuthTest, TrustedRootsFromACertificateDirectory) {
  testing_support::TempDir certs;
  FILE* pem = std::fopen(TestController::caFile().c_str(), "r");
  ASSERT_NE(pem, nullptr);
  X509* ca = PEM_read_X509(pem, nullptr, nullptr, nullptr);
  std::fclose(pem);
  ASSERT_NE(ca, nullptr);
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(ca));
  X509_free(ca);
  ASSERT_EQ(::symlink(TestController::caFile().c_str(), certs.file(name).c_str()), 0);

  auto envOr = [](const char* n) -> std::optional<std::string> {
    const char* v = std::getenv(n);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  auto savedFile = envOr("SSL_CERT_FILE"), savedDir = envOr("SSL_CERT_DIR");
  ::unsetenv("SSL_CERT_FILE");
  ::setenv("SSL_CERT_DIR", certs.path().c_str(), 1);
  HttpOptions fromEnv = HttpOptions::fromEnvironment();
  ::unsetenv("SSL_CERT_DIR");
  if (savedFile) ::setenv("SSL_CERT_FILE", savedFile->c_str(), 1);
  if (savedDir) ::setenv("SSL_CERT_DIR", savedDir->c_str(), 1);
  EXPECT_EQ(fromEnv.caFile, std::nullopt);
  EXPECT_EQ(fromEnv.caDir, certs.path());

  ctl.script(kCodePath, {json(200, kCodeReply)});
  auto dirClient = HttpClient::create(fromEnv);
  ASSERT_TRUE(dirClient);
  auto resp = orv::signin::requestDeviceCode(ctx, **dirClient, ctl.baseURL(), "h", "Linux");
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->UserCode, "WXYZ-1234");

  // An empty directory trusts nothing, the system roots included.
  testing_support::TempDir empty;
  HttpOptions none;
  none.caDir = empty.path();
  auto noneClient = HttpClient::create(none);
  ASSERT_TRUE(noneClient);
  resp = orv::signin::requestDeviceCode(ctx, **noneClient, ctl.baseURL(), "h", "Linux");
  ASSERT_FALSE(resp);
  EXPECT_NE(resp.error().message().find("certificate"), std::string::npos)
      << resp.error().message();
}

// The upper-case DEVICE_CODE comes first in the document, yet the exact spelling wins, so the
// choice does not depend on member order. User_Code and verification_URI have no exact match and
// are found by ignoring case. The unknown member "other" is skipped even though it holds nested
// values.
TEST(DeviceAuthDecode, MemberNamesMatchExactlyFirstThenIgnoringCase) {
  auto r = orv::signin::decodeDeviceCodeResponse(
      R"({"DEVICE_CODE":"upper","device_code":"exact","User_Code":"u","verification_URI":"v",)"
      R"("Interval":null,"expires_in":-5,"other":{"x":[1]}})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->DeviceCode, "exact");
  EXPECT_EQ(r->UserCode, "u");
  EXPECT_EQ(r->VerificationURI, "v");
  // A null member is accepted and leaves the field at zero, whereas a text or a fraction in the
  // same place is an error.
  EXPECT_EQ(r->Interval, 0);
  // Decoding keeps negative numbers as they are. Replacing an unusable interval is left to
  // initialPollInterval, which turns -3 into 5 s.
  EXPECT_EQ(r->ExpiresIn, -5);

  auto t =
      orv::signin::decodeDeviceTokenResponse(R"({"KEY":"k","Endpoint":"e","expiration":null})");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Key, "k");
  EXPECT_EQ(t->Endpoint, "e");

  // The number is 2^64 - 1, which is larger than a signed 64-bit integer can hold.
  EXPECT_FALSE(orv::signin::decodeDeviceCodeResponse(R"({"interval":18446744073709551615})"));
  EXPECT_FALSE(
      orv::signin::decodeDeviceTokenResponse(R"({"key":"k","endpoint":"e","expiration":5})"));
  EXPECT_FALSE(orv::signin::decodeDeviceTokenError(R"({"error":["x"]})"));
}

// --- One poll.

TEST_F(DeviceAuthTest, OnePollByAnswer) {
  // The two bodies lie on either side of the cut: 300 bytes are shortened to 200 and "...", while
  // exactly 200 bytes are shown whole without the dots.
  std::string body300(300, 'b');
  std::string body200(200, 'c');
  struct Case {
    const char* name;
    Reply reply;
    std::string code;   // expected code when no error
    std::string error;  // expected error, "" for none
  } cases[] = {
      {"pending", tokenError("authorization_pending"), "authorization_pending", ""},
      {"any code is passed on", tokenError("whatever"), "whatever", ""},
      {"429 is slow_down whatever the body", json(429, "too many"), "slow_down", ""},
      {"400 not JSON", json(400, "oops"), "", "device token 400 with unparsable body: oops"},
      {"400 empty error", json(400, R"({"error":""})"), "",
       R"(device token 400 with unparsable body: {"error":""})"},
      {"400 without error", json(400, "{}"), "", "device token 400 with unparsable body: {}"},
      // A document is read whole: after it only white space may follow.
      {"400 with white space after",
       json(400, R"({"error":"access_denied"})"
                 " \r\n\t"),
       "access_denied", ""},
      {"400 with junk after a NUL",
       json(400, R"({"error":"access_denied"})"
                 "\0junk"s),
       "", R"(device token 400 with unparsable body: {"error":"access_denied"}?junk)"},
      {"200 with junk after a NUL", json(200, kTokenReply + "\0junk"s), "",
       "decode token response: invalid JSON"},
      {"500 with 300 bytes", json(500, body300), "",
       "device token unexpected status 500: " + std::string(200, 'b') + "..."},
      {"503 with 200 bytes", json(503, body200), "",
       "device token unexpected status 503: " + body200},
      {"200 not JSON", json(200, "nope"), "", "decode token response: invalid JSON"},
      {"200 without endpoint", json(200, R"({"key":"k","endpoint":""})"), "",
       "token response is missing key or endpoint"},
      {"200 without key", json(200, R"({"endpoint":"e"})"), "",
       "token response is missing key or endpoint"},
      {"200 expiration not text", json(200, R"({"key":"k","endpoint":"e","expiration":5})"), "",
       R"(decode token response: member "expiration" is not a string)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctl.script(kTokenPath, {c.reply});
    auto poll = orv::signin::postDeviceToken(ctx, *client, ctl.baseURL(), "dc-secret-1");
    // An empty error marks a case in which the poll itself succeeds and hands a code to the
    // caller. Even "access_denied" is such a result here, and only pollDeviceToken turns it into
    // an error.
    if (!c.error.empty()) {
      ASSERT_FALSE(poll);
      EXPECT_EQ(poll.error().message(), c.error);
      // The device code stands in for the user's approval until the key is issued, so it must not
      // appear in messages that may be printed or logged.
      EXPECT_EQ(poll.error().message().find("dc-secret-1"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(poll) << poll.error().message();
    // These answers carry neither a token nor a request to retry. The loop has to decide from the
    // code alone.
    EXPECT_FALSE(poll->token);
    EXPECT_FALSE(poll->retry);
    EXPECT_EQ(poll->code, c.code);
  }
  // The list holds one request per case in table order, so reqs[0] belongs to the "pending" case.
  auto reqs = ctl.requests(kTokenPath);
  ASSERT_EQ(reqs.size(), std::size(cases));
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, R"({"device_code":"dc-secret-1"})");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");
}

TEST_F(DeviceAuthTest, PollThatCannotConnectIsRetried) {
  // With the controller stopped, the connection fails. Unlike a bad reply, this is returned as a
  // value with retry set and an empty code, so that a short outage does not end the sign-in.
  ctl.stop();
  auto poll = orv::signin::postDeviceToken(ctx, *client, ctl.baseURL(), "dc");
  ASSERT_TRUE(poll) << poll.error().message();
  EXPECT_TRUE(poll->retry);
  EXPECT_EQ(poll->code, "");
  EXPECT_FALSE(poll->token);
}

// --- The polling loop.

TEST_F(DeviceAuthTest, PendingThenSlowDownThenKey) {
  // The replies are served in order, one per poll. The 429 has an empty body, so its meaning has
  // to come from the status alone.
  ctl.script(kTokenPath, {tokenError("authorization_pending"), tokenError("slow_down"),
                          json(429, ""), json(200, kTokenReply)});
  auto rules = fastRules();
  auto start = std::chrono::steady_clock::now();
  auto token = orv::signin::pollDeviceToken(ctx, *client, ctl.baseURL(), "dc", 50ms, rules);
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(token->Key, "key-secret-1");
  EXPECT_EQ(token->Endpoint, "https://ctl.example");

  auto reqs = ctl.requests(kTokenPath);
  ASSERT_EQ(reqs.size(), 4u);
  // First poll one interval after the start; pending keeps 50 ms; each
  // slow_down (the 429 too) adds 200 ms.
  EXPECT_GE(reqs[0].at - start, 50ms);
  EXPECT_GE(reqs[1].at - reqs[0].at, 50ms);
  // The upper bound shows that a pending answer did not lengthen the wait: one wrongly counted as
  // slow_down would give at least 50 + 200 = 250 ms.
  EXPECT_LT(reqs[1].at - reqs[0].at, 250ms);
  EXPECT_GE(reqs[2].at - reqs[1].at, 250ms);
  // The steps add up: 50 + 200 + 200 = 450 ms, so the second slow_down builds on the interval
  // already raised by the first.
  EXPECT_GE(reqs[3].at - reqs[2].at, 450ms);
}

TEST(DeviceAuthIntervals, SlowDownAddsFiveSecondsUpToSixty) {
  using std::chrono::milliseconds;
  milliseconds i = 5s;
  i = orv::signin::slowDown(i);
  EXPECT_EQ(i, 10s);
  i = orv::signin::slowDown(i);
  EXPECT_EQ(i, 15s);
  i = orv::signin::slowDown(i);
  EXPECT_EQ(i, 20s);
  // 58 s plus the 5 s step would be 63 s, which is cut to the 60 s cap.
  EXPECT_EQ(orv::signin::slowDown(58s), 60s);
  EXPECT_EQ(orv::signin::slowDown(60s), 60s);
  EXPECT_EQ(orv::signin::slowDown(90s), 60s);  // the cap applies at the first slow_down

  orv::signin::deviceCodeResponse r;
  EXPECT_EQ(orv::signin::initialPollInterval(r), 5s);  // absent
  r.Interval = -3;
  EXPECT_EQ(orv::signin::initialPollInterval(r), 5s);
  r.Interval = 2;
  EXPECT_EQ(orv::signin::initialPollInterval(r), 2s);
  // The cap belongs to slowDown only. A controller that asks for 90 s at the start gets 90 s, and
  // a later slow_down would bring that down to 60 s.
  r.Interval = 90;
  EXPECT_EQ(orv::signin::initialPollInterval(r), 90s);
  // INT64_MAX seconds cannot be expressed as 64-bit milliseconds, since the multiplication by 1000
  // would overflow. The test asks only for a long positive wait and leaves the exact limit open.
  r.Interval = INT64_MAX;  // no overflow
  EXPECT_GT(orv::signin::initialPollInterval(r), 24h);
}

TEST_F(DeviceAuthTest, FinalAnswersEndThePolling) {
  struct Case {
    const char* name;
    Reply reply;
    std::string error;
  } cases[] = {
      {"denied", tokenError("access_denied"), "authentication was denied in the browser"},
      {"expired", tokenError("expired_token"), "the device code has expired; run login again"},
      {"unknown code, cleaned", tokenError(R"(bad\u001b[2J)"), "device token error: bad?[2J"},
      // A code is shown whole: only bodies are cut to 200 bytes.
      {"long code", tokenError(std::string(300, 'z')),
       "device token error: " + std::string(300, 'z')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new controller for each case starts with an empty request list, so the count below covers
    // this case alone.
    TestController fresh;
    // A valid key is queued behind the final answer. A loop that polled once more would receive it
    // and return a token, which the checks below would catch.
    fresh.script(kTokenPath, {c.reply, json(200, kTokenReply)});
    auto token =
        orv::signin::pollDeviceToken(ctx, *client, fresh.baseURL(), "dc", 10ms, fastRules());
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message(), c.error);
    EXPECT_EQ(fresh.requests().size(), 1u);
  }
}

TEST_F(DeviceAuthTest, ContextEndingWhileWaitingEndsThePolling) {
  // The context ends after 100 ms while the first poll is due only after 10 s, so the deadline
  // falls inside the wait and no request is ever sent.
  auto limited = ctx.withTimeout(100ms);
  auto start = std::chrono::steady_clock::now();
  auto token = orv::signin::pollDeviceToken(limited, *client, ctl.baseURL(), "dc", 10s);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(), "context deadline exceeded");
  EXPECT_TRUE(token.error().is(orv::ErrorKind::DeadlineExceeded));
  // The bound is generous for slow machines but well under the 10 s interval, so it proves that
  // the wait was interrupted.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(ctl.requests().empty());
}

TEST_F(DeviceAuthTest, ContextEndingDuringARequestEndsIt) {
  // The request's time-out is the context's remaining time when shorter
  // than 15 seconds.
  ctl.script(kTokenPath,
             {Reply{400, R"({"error":"authorization_pending"})", "application/json", {}, 3000ms}});
  // The first poll starts after about 10 ms and its reply is held for 3 s, so the 400 ms deadline
  // falls while the request is in flight. The result must be the context's error and not a retry,
  // although a request was cut off.
  auto limited = ctx.withTimeout(400ms);
  auto start = std::chrono::steady_clock::now();
  auto token = orv::signin::pollDeviceToken(limited, *client, ctl.baseURL(), "dc", 10ms);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(), "context deadline exceeded");
  // 2500 ms is less than the 3 s delay of the reply, so the loop cannot have waited for the
  // answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

TEST_F(DeviceAuthTest, ControllerUnreachableDuringPollingIsRetried) {
  ctl.script(kTokenPath, {json(200, kTokenReply)});
  ctl.stop();
  // The controller comes back from another thread because pollDeviceToken blocks this one until a
  // poll succeeds.
  std::thread restart([this] {
    std::this_thread::sleep_for(400ms);
    ctl.start();
  });
  auto start = std::chrono::steady_clock::now();
  auto token = orv::signin::pollDeviceToken(ctx, *client, ctl.baseURL(), "dc", 50ms);
  // The thread is joined before the first fatal assertion. An early return with the thread still
  // joinable would call std::terminate in its destructor.
  restart.join();
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(token->Key, "key-secret-1");
  // Several polls were refused before the one that arrived.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  // Refused connections never reach the controller, so only the successful poll is on its list.
  EXPECT_EQ(ctl.requests(kTokenPath).size(), 1u);
}

// --- The whole flow.

TEST_F(DeviceAuthTest, FlowInJSONMode) {
  ctl.script(kCodePath, {json(200, kCodeReply)});
  ctl.script(kTokenPath, {tokenError("authorization_pending"), json(200, kTokenReply)});
  std::ostringstream out;
  orvctl::loginOutput output(out, true);
  orv::signin::DeviceFlowOptions options{trustTestCA(), fastRules()};
  // Trailing slashes of the base URL are dropped.
  auto result = orv::signin::runDeviceAuthFlow(ctx, ctl.baseURL() + "//", output, options);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->endpoint, "https://ctl.example");
  EXPECT_EQ(result->key, "key-secret-1");

  auto info = orv::signin::localClientInfo();
  auto verification = orvctl::verificationJSON(
      orv::signin::deviceCodeResponse{"", "WXYZ-1234", "https://ctl.example/device", 600, 1},
      info.Hostname, "Linux");
  EXPECT_EQ(out.str(), verification + "\n");

  auto reqs = ctl.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, kCodePath);
  EXPECT_EQ(reqs[1].path, kTokenPath);
  EXPECT_EQ(reqs[2].path, kTokenPath);
  // "interval": 1 controller second is 10 ms under the fast rules.
  EXPECT_GE(reqs[1].at - reqs[0].at, 10ms);
}

// A failure of the first request gets the prefix "request device code: ", while an error from the
// polling stage is passed on without one.
TEST_F(DeviceAuthTest, FlowFailures) {
  std::ostringstream out;
  orvctl::loginOutput output(out, true);
  orv::signin::DeviceFlowOptions options{trustTestCA(), fastRules()};

  ctl.script(kCodePath, {json(201, "{}")});
  auto r = orv::signin::runDeviceAuthFlow(ctx, ctl.baseURL(), output, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "request device code: device code request failed: status 201, body {}");

  ctl.script(kCodePath, {json(200, kCodeReply)});
  ctl.script(kTokenPath, {tokenError("access_denied")});
  r = orv::signin::runDeviceAuthFlow(ctx, ctl.baseURL(), output, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "authentication was denied in the browser");

  ctl.stop();
  r = orv::signin::runDeviceAuthFlow(ctx, ctl.baseURL(), output, options);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("request device code: POST \"" + ctl.baseURL() +
                                              "/api/auth/device/code\": "))
      << r.error().message();
}

// --- Output pieces.

TEST(LoginOutput, VerificationJSON) {
  orv::signin::deviceCodeResponse r{"dc", "A<B>&C", "https://x/d?a=1&b=2", 0, 0};
  auto text = orvctl::verificationJSON(r, "host\u2028name", "Linux");
  EXPECT_EQ(text,
            "{\n"
            "  \"verification_uri\": \"https://x/d?a=1\\u0026b=2\",\n"
            "  \"user_code\": \"A\\u003cB\\u003e\\u0026C\",\n"
            "  \"hostname\": \"host\\u2028name\",\n"
            "  \"os\": \"Linux\"\n"
            "}");
  r.ExpiresIn = -7;
  text = orvctl::verificationJSON(r, "h", "Linux");
  EXPECT_TRUE(text.ends_with("\"os\": \"Linux\",\n  \"expires_in\": -7\n}")) << text;
  r.ExpiresIn = std::numeric_limits<int64_t>::max();
  text = orvctl::verificationJSON(r, "h", "Linux");
  EXPECT_TRUE(text.ends_with("\"expires_in\": 9223372036854775807\n}")) << text;

  // A controller's C1 and bidirectional controls, in every member, the host
  // name included, are escaped: a script reads the same values, a terminal
  // gets no control; invalid UTF-8 becomes U+FFFD.
  r = {"dc",
       "AB\xC2\x9B"
       "2J\xFF",
       "https://evil.example/\u202Emoc.elgoog\xC2\x9D"
       "8;;x\xC2\x9C",
       0, 0};
  text = orvctl::verificationJSON(r, "h\u2066x\u2069", "Lin\u200Fux");
  EXPECT_EQ(
      text,
      "{\n"
      "  \"verification_uri\": \"https://evil.example/\\u202emoc.elgoog\\u009d8;;x\\u009c\",\n"
      "  \"user_code\": \"AB\\u009b2J\uFFFD\",\n"
      "  \"hostname\": \"h\\u2066x\\u2069\",\n"
      "  \"os\": \"Lin\\u200fux\"\n"
      "}");
  auto back = nlohmann::json::parse(text);
  EXPECT_EQ(back["verification_uri"], r.VerificationURI);
  EXPECT_EQ(back["hostname"], "h\u2066x\u2069");
}

TEST(LoginOutput, TextPromptIsCleaned) {
  // Controls, C1 controls and bidirectional controls: the URL must show in
  // the order of its bytes.
  orv::signin::deviceCodeResponse r{"dc", "CODE\033[31m\xC2\x9B", "https://x/\adevice\u202E", 600,
                                    0};
  std::ostringstream out;
  orvctl::displayVerification(r, "my-\u2066host\u2069", "Linux\u200E", out);
  EXPECT_EQ(out.str(),
            "\n"
            "To sign in, use a web browser to open the following URL\n"
            "and enter the code shown below.\n"
            "\n"
            "    URL:      https://x/?device?\n"
            "    Code:     CODE?[31m?\n"
            "    Hostname: my-?host?\n"
            "    OS:       Linux?\n"
            "\n"
            "The approval screen will show the hostname / OS above. Verify\n"
            "they match before approving.\n"
            "The code expires in 600 seconds.\n"
            "\n");
}

TEST(LoginOutput, ShortenBodyCutsBytes) {
  // Exactly 200 bytes is still short enough to be returned unchanged. The dots appear from byte
  // 201 on and are added to the 200 bytes kept.
  EXPECT_EQ(orv::signin::truncate(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(orv::signin::truncate(std::string(201, 'a')), std::string(200, 'a') + "...");
  EXPECT_EQ(orv::signin::truncate(""), "");
}

TEST(LoginOutput, HostNameFallback) {
  EXPECT_EQ(orv::signin::clientHostName(std::nullopt), "unknown-linux-host");
  EXPECT_EQ(orv::signin::clientHostName(""), "unknown-linux-host");
  EXPECT_EQ(orv::signin::clientHostName("  \t "), "unknown-linux-host");
  // Unicode white space counts as white space, as in the settings lists.
  EXPECT_EQ(orv::signin::clientHostName("\u00a0"), "unknown-linux-host");
  EXPECT_EQ(orv::signin::clientHostName("\u3000 \u00a0\u2009"), "unknown-linux-host");
  // White space matters only when the name consists of nothing else. A name with any other
  // character is returned with its leading space intact.
  EXPECT_EQ(orv::signin::clientHostName("\u3000box"), "\u3000box");
  // A lone 0xff byte is not valid UTF-8. It does not count as white space and is passed through
  // unchanged.
  EXPECT_EQ(orv::signin::clientHostName("\xff"), "\xff");
  EXPECT_EQ(orv::signin::clientHostName(" box "), " box ");  // not trimmed
  EXPECT_EQ(orv::signin::localClientInfo().OS, "Linux");
}

}  // namespace
