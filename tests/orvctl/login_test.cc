// `orvctl login` in this process against the fake daemon and the HTTPS test
// controller, the controller's seconds shortened to milliseconds.
#include "orvctl/login.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orvctl/commands.h"
#include "support/fake_daemon.h"
#include "support/frame_daemon.h"
#include "support/in_process.h"
#include "support/run.h"
#include "support/sign_in_test.h"
#include "support/temp_dir.h"
#include "support/test_controller.h"
#include "support/test_pki.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Event;
using testing_support::EventScript;
using testing_support::FakeDaemon;
using testing_support::RunResult;
using testing_support::TestController;
using Reply = TestController::Reply;
namespace pb = orv::daemon::v1;

using testing_support::kCodePath;
using testing_support::kTokenPath;
using testing_support::kUnicodeHost;
using testing_support::kUnicodeHostAscii;

std::string promptText(const std::string& host) {
  return "\n"
         "To sign in, use a web browser to open the following URL\n"
         "and enter the code shown below.\n"
         "\n"
         "    URL:      https://ctl.example/device\n"
         "    Code:     ABCD-EFGH\n"
         "    Hostname: " +
         host +
         "\n"
         "    OS:       Linux\n"
         "\n"
         "The approval screen will show the hostname / OS above. Verify\n"
         "they match before approving.\n"
         "\n";
}

// What a sign-in that ends well prints after the prompt.
const std::string kSignedIn =
    "Waiting for approval in the browser...\n"
    "Registering with the controller...\n"
    "Authenticated.\n";

std::string promptJSON(const std::string& host) {
  return "{\n"
         "  \"verification_uri\": \"https://ctl.example/device\",\n"
         "  \"user_code\": \"ABCD-EFGH\",\n"
         "  \"hostname\": \"" +
         host +
         "\",\n"
         "  \"os\": \"Linux\"\n"
         "}\n";
}

// The proxy variables the HTTP library reads, set or removed for the life of
// the object and restored after.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::map<std::string, std::string>& values = {}) {
    for (const char* name :
         {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      if (const char* v = ::getenv(name))
        saved_[name] = v;
      else
        saved_[name] = std::nullopt;
      ::unsetenv(name);
    }
    for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ProxyEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The sign-in against the test controller: its CA trusted, one controller
// second lasting 10 ms.
void fastSignIn(orvctl::Invocation& inv) {
  inv.signIn.http.caFile = TestController::caFile();
  inv.signIn.http.caDir = std::nullopt;
  inv.signIn.polling.second = 10ms;
  inv.signIn.polling.defaultInterval = 50ms;
}

class LoginTest : public testing_support::SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    if (IsSkipped()) return;
    ctl.script(kCodePath, {Reply{200, kCodeReply}});
    ctl.script(kTokenPath, {Reply{200, kTokenReply}});
    daemon.events = EventScript{{{"auth_url", R"({"auth_url":"https://ctl.example/a/1"})"},
                                 {"state", R"({"state":"Starting"})", 100ms}}};
  }

  // Runs `orvctl [--socket S] login [--login-endpoint E] <extra>`.
  RunResult run(std::vector<std::string> extra, std::optional<std::string> socket = std::nullopt,
                std::optional<std::string> endpoint = std::nullopt) {
    std::vector<std::string> args = {"--socket", socket.value_or(daemon.socketPath()), "login",
                                     "--login-endpoint", endpoint.value_or(ctl.hostPort())};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = testing_support::orvctlInProcessWith(args, fastSignIn);
    expectNoSecret(r);
    return r;
  }
  RunResult login(std::vector<std::string> extra) { return run(std::move(extra)); }

  std::string host = orv::signin::localClientInfo().Hostname;
  TestController ctl;
};

TEST_F(LoginTest, SignsInInTextMode) {
  auto r = login({});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);
  // The URL event does not end the wait; "Starting" does.
  EXPECT_EQ(r.out, promptText(host) + kSignedIn);

  EXPECT_EQ(daemon.methods(), (std::vector<std::string>{"Configure", "WatchEvents"}));
  auto configure = daemon.lastRequest<pb::ConfigureRequest>("Configure");
  ASSERT_TRUE(configure);
  EXPECT_EQ(configure->controller_url(), "https://ctl.example/");
  EXPECT_EQ(configure->auth_key(), kKey);
  // Configure under 60 s, the wait under what is left of 15 minutes.
  auto calls = daemon.calls();
  testing_support::expectLimit(calls[0], 60s);
  testing_support::expectLimit(calls[1], 900s);

  auto reqs = ctl.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, kCodePath);
  EXPECT_EQ(reqs[0].body, R"({"client_info":{"hostname":")" + host + R"(","os":"Linux"}})");
  EXPECT_EQ(reqs[1].path, kTokenPath);
  EXPECT_EQ(reqs[1].body, std::string(R"({"device_code":")") + kDeviceCode + "\"}");
  for (const auto& req : reqs) {
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("Accept"), "application/json");
  }
  // The first poll waits one interval ("interval": 1, 10 ms here) after the
  // prompt, not the tool's second.
  EXPECT_GE(reqs[1].at - reqs[0].at, 10ms);
  EXPECT_LT(reqs[1].at - reqs[0].at, 1s);
}

TEST_F(LoginTest, JSONModePrintsOnlyThePrompt) {
  auto r = login({"--format", "json"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, promptJSON(host));

  // Settings flags add their text report after the object.
  auto withPrefs = login({"-f", "json", "--dns-mode", "direct"});
  EXPECT_EQ(withPrefs.err, "");
  EXPECT_EQ(withPrefs.exitCode, 0);
  EXPECT_EQ(withPrefs.out, promptJSON(host) + "DNS mode: direct\n");
}

// A token reply is read whole: junk after a NUL makes it no JSON, and its
// key never reaches the daemon.
TEST_F(LoginTest, TokenReplyWithJunkAfterItIsRefused) {
  ctl.script(kTokenPath, {Reply{200, kTokenReply + std::string("\0junk", 5)}});
  auto r = login({});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: decode token response: invalid JSON\n");
  EXPECT_TRUE(daemon.calls().empty());
}

// A peer offering itself as exit node without an identifier is refused after
// the sign-in, before any setting is sent.
TEST_F(LoginTest, ExitNodeWithoutIdentifierIsRefused) {
  auto* gw = daemon.status.add_peers();
  gw->set_host_name("gw");
  gw->set_exit_node_option(true);
  auto r = login({"--exit-node", "gw"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "Error: failed to resolve exit node \"gw\": the daemon reports no stable ID for it\n");
  EXPECT_EQ(daemon.methods(), (std::vector<std::string>{"Configure", "WatchEvents", "GetStatus"}));
}

// A proxy from the environment that cannot be reached is named in the
// error, without its credentials; one that no_proxy excludes is not used.
TEST_F(LoginTest, UnreachableProxyIsNamed) {
  auto run = [&](const std::string& endpoint, const std::map<std::string, std::string>& proxyEnv) {
    ProxyEnvironment env(proxyEnv);
    return this->run({}, std::nullopt, endpoint);
  };
  struct Case {
    const char* var;
    const char* value;
    std::string named;
  } cases[] = {
      {"https_proxy", "http://user:secret@127.0.0.1:1",
       R"(through proxy "http://127.0.0.1:1" (from https_proxy): )"},
      {"ALL_PROXY", "127.0.0.1:1", R"(through proxy "127.0.0.1:1" (from ALL_PROXY): )"},
  };
  for (const auto& c : cases) {
    auto r = run(ctl.hostPort(), {{c.var, c.value}});
    EXPECT_EQ(r.exitCode, 1);
    const std::string prefix =
        "Error: request device code: POST \"" + ctl.baseURL() + kCodePath + "\": " + c.named;
    EXPECT_TRUE(testing_support::wrapsLibcurlText(r.err, prefix, "127.0.0.1"));
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

    auto direct = run(ctl.hostPort(), {{c.var, c.value}, {"no_proxy", "127.0.0.1"}});
    EXPECT_EQ(direct.err, "");
    EXPECT_EQ(direct.exitCode, 0);
  }
  EXPECT_EQ(ctl.requests(kCodePath).size(), std::size(cases));

  // No part of the credentials reaches the error, whatever the URL's shape:
  // a password with an unencoded "/", "#", "?" or "@", a URL the HTTP
  // library refuses and quotes (unknown scheme, port out of range).
  const struct {
    const char* proxy;
    std::string named;
  } hostile[] = {
      {"http://usr:pw1/pw2@127.0.0.1:1", "http://127.0.0.1:1"},
      {"http://usr:pw1#pw2@127.0.0.1:1", "http://127.0.0.1:1"},
      {"http://usr:pw1?pw2@127.0.0.1:1", "http://127.0.0.1:1"},
      {"http://usr:pw1@pw2@127.0.0.1:1", "http://127.0.0.1:1"},
      {"foo://usr:pw1pw2@127.0.0.1:1", "foo://127.0.0.1:1"},
      {"http://usr:pw1pw2@127.0.0.1:99999", "http://127.0.0.1:99999"},
      {"usr:pw1/pw2@127.0.0.1:1", "127.0.0.1:1"},
  };
  for (const auto& c : hostile) {
    auto r = run(ctl.hostPort(), {{"https_proxy", c.proxy}});
    EXPECT_TRUE(testing_support::failedWithOneCleanLine(r));
    EXPECT_TRUE(r.err.starts_with("Error: request device code: POST \"" + ctl.baseURL() +
                                  kCodePath + "\": through proxy \"" + c.named +
                                  "\" (from https_proxy): "))
        << r.err;
    for (const char* secret : {"usr", "pw1", "pw2"}) {
      EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    }
  }

  // A direct connection that fails names no proxy.
  auto r = run("127.0.0.1:1", {{"https_proxy", "http://127.0.0.1:2"}, {"no_proxy", "127.0.0.1"}});
  EXPECT_TRUE(testing_support::wrapsLibcurlText(
      r.err, "Error: request device code: POST \"https://127.0.0.1:1/api/auth/device/code\": ",
      "127.0.0.1"));
  EXPECT_EQ(r.err.find("proxy"), std::string::npos) << r.err;
}

// A user name and password in the endpoint are never sent (the device flow
// takes none) and no part of them is shown, whatever fails.
TEST_F(LoginTest, EndpointCredentialsAreNeitherSentNorShown) {
  ProxyEnvironment direct;
  const std::vector<std::string> secrets = {"usr", "pw1", "pw2"};
  auto expectHidden = [&](const RunResult& r) {
    for (const auto& secret : secrets) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    }
  };

  auto signedIn = run({}, std::nullopt, "usr:pw1@" + ctl.hostPort());
  EXPECT_EQ(signedIn.exitCode, 0) << signedIn.err;
  ASSERT_EQ(ctl.requests().size(), 2u);
  for (const auto& req : ctl.requests()) EXPECT_EQ(req.header("Authorization"), "");
  expectHidden(signedIn);

  // A closed port: our text and the library's.
  const std::string closed = "https://127.0.0.1:1";
  const struct {
    std::string endpoint, shown;
  } cases[] = {
      {"usr:pw1@127.0.0.1:1", closed},
      {"https://usr:pw1@127.0.0.1:1/pre/fix/", closed + "/pre/fix"},
      {"http://usr@127.0.0.1:1", closed},
      {"usr:pw1%40pw2@127.0.0.1:1", closed},
      {"usr:pw1%2Fpw2@127.0.0.1:1/x", closed + "/x"},
      // Unencoded "/", "@", "#", "?" in the password.
      {"usr:pw1/pw2@127.0.0.1:1", closed},
      {"usr:pw1@pw2@127.0.0.1:1", closed},
      {"usr:pw1#pw2@127.0.0.1:1", closed},
      {"usr:pw1?pw2@127.0.0.1:1", closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    auto r = run({}, std::nullopt, c.endpoint);
    EXPECT_TRUE(testing_support::failedWithOneCleanLine(r));
    EXPECT_TRUE(testing_support::wrapsLibcurlText(
        r.err, "Error: request device code: POST \"" + c.shown + kCodePath + "\": ", "127.0.0.1"));
    expectHidden(r);
  }

  // The TLS handshake fails: the controller's certificate is not trusted.
  testing_support::TestPki otherCA;
  auto untrusted = testing_support::orvctlInProcessWith(
      {"--socket", daemon.socketPath(), "login", "--login-endpoint",
       "https://usr:pw1%40pw2@" + ctl.hostPort()},
      [&](orvctl::Invocation& inv) {
        fastSignIn(inv);
        inv.signIn.http.caFile = otherCA.caFile();
      });
  EXPECT_TRUE(testing_support::failedWithOneCleanLine(untrusted));
  EXPECT_TRUE(testing_support::wrapsLibcurlText(
      untrusted.err,
      "Error: request device code: POST \"" + ctl.baseURL() + kCodePath + "\": ", "certificate"));
  expectHidden(untrusted);
}

// A controller host written in Unicode is reached by its ASCII form and
// named in messages as the user wrote it.
TEST_F(LoginTest, UnicodeControllerHost) {
  ProxyEnvironment direct;
  const std::string port = std::to_string(ctl.port());
  const std::string endpoint = std::string(kUnicodeHost) + ":" + port;
  auto r = run({}, std::nullopt, endpoint);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto reqs = ctl.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& req : reqs) EXPECT_EQ(req.header("Host"), kUnicodeHostAscii + (":" + port));

  // Upper case and a path prefix: converted the same, shown as written.
  ctl.stop();
  auto down = run({}, std::nullopt, "https://BÜCHER.localhost:" + port + "/p");
  EXPECT_TRUE(testing_support::failedWithOneCleanLine(down));
  EXPECT_TRUE(testing_support::wrapsLibcurlText(
      down.err,
      "Error: request device code: POST \"https://BÜCHER.localhost:" + port + "/p" + kCodePath +
          "\": ",
      "BÜCHER.localhost"));
  EXPECT_EQ(down.err.find("xn--"), std::string::npos) << down.err;

  // A name that has no ASCII form fails before anything is sent; the
  // error shows it cleaned.
  const struct {
    std::string host, shown;
  } invalid[] = {
      {"b\xFF"
       "cher.localhost",
       "b\\xffcher.localhost"},
      {"evil\u202Ethgir.localhost", "evil\\u202ethgir.localhost"},
  };
  for (const auto& c : invalid) {
    auto bad = run({}, std::nullopt, c.host + ":" + port);
    EXPECT_TRUE(testing_support::failedWithOneCleanLine(bad));
    EXPECT_TRUE(bad.err.starts_with("Error: request device code: POST \"https://" + c.shown + ":" +
                                    port + kCodePath + "\": invalid host name \"" + c.shown +
                                    "\": "))
        << bad.err;
  }
  EXPECT_EQ(ctl.requests().size(), 2u);
}

TEST_F(LoginTest, EventStreamEndingBeforeTheSignIn) {
  daemon.events = EventScript{{{"auth_url", R"({"auth_url":"https://ctl.example/a/1"})"}},
                              EventScript::End::Finish};
  auto r = login({});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(
      r.out.ends_with("Waiting for approval in the browser...\n"
                      "Registering with the controller...\n"))
      << r.out;
  EXPECT_EQ(r.err, "Error: event stream closed: EOF\n");

  // The same in JSON mode: the one object, nothing else.
  auto j = login({"--format", "json"});
  EXPECT_EQ(j.exitCode, 1);
  EXPECT_EQ(j.out, promptJSON(host));
  EXPECT_EQ(j.err, "Error: event stream closed: EOF\n");
}

TEST_F(LoginTest, DeniedNeverReachesTheDaemon) {
  ctl.script(kTokenPath, {Reply{400, R"({"error":"access_denied"})"}});
  auto r = login({});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, promptText(host) + "Waiting for approval in the browser...\n");
  EXPECT_EQ(r.err, "Error: authentication was denied in the browser\n");
  EXPECT_TRUE(daemon.methods().empty());
}

TEST_F(LoginTest, ConfigureFailureIsReportedUnchanged) {
  daemon.onConfigure = [](const pb::ConfigureRequest&) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "bad controller");
  };
  auto r = login({});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: rpc error: code = InvalidArgument desc = bad controller\n");
  EXPECT_EQ(r.out.find("Registering"), std::string::npos);
  EXPECT_EQ(daemon.methods(), std::vector<std::string>{"Configure"});
}

TEST_F(LoginTest, ControllerUnreachableForTheCode) {
  ProxyEnvironment direct;
  ctl.stop();
  auto r = login({});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: request device code: POST \"https://" + ctl.hostPort() +
                                "/api/auth/device/code\": "))
      << r.err;
  EXPECT_TRUE(daemon.methods().empty());
}

TEST_F(LoginTest, ControllerTextsAreCleanedOnTheTerminal) {
  ctl.script(kCodePath,
             {Reply{200, R"({"device_code":"x","user_code":"AB\u001b]0;owned\u0007CD",)"
                         R"("verification_uri":"https://ctl.example/<d>","interval":1})"}});
  ctl.script(kTokenPath, {Reply{500, "\x1b[2Jboom"}});
  auto r = login({});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("    URL:      https://ctl.example/<d>\n    Code:     AB?]0;owned?CD\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "Error: device token unexpected status 500: ?[2Jboom\n");

  auto j = login({"--format", "json"});
  EXPECT_NE(j.out.find(R"("user_code": "AB\u001b]0;owned\u0007CD")"), std::string::npos) << j.out;
  EXPECT_NE(j.out.find(R"("verification_uri": "https://ctl.example/\u003cd\u003e")"),
            std::string::npos)
      << j.out;

  // C1 controls (a CSI, an OSC hyperlink) and a right-to-left override that
  // would show the URL as ".../google.com"; an error code that ends in one.
  ctl.script(kCodePath, {Reply{200, R"({"device_code":"x","user_code":"AB\u009b2JCD",)"
                                    R"("verification_uri":"https://evil.example/\u202emoc.)"
                                    R"(elgoog\u009d8;;https://x\u009c","interval":1})"}});
  ctl.script(kTokenPath, {Reply{400, R"({"error":"denied\u202e"})"}});
  auto bidi = login({});
  EXPECT_NE(bidi.out.find("    URL:      https://evil.example/?moc.elgoog?8;;https://x?\n"
                          "    Code:     AB?2JCD\n"),
            std::string::npos)
      << bidi.out;
  EXPECT_EQ(bidi.err, "Error: device token error: denied?\n");
  auto bidiJSON = login({"--format", "json"});
  EXPECT_NE(bidiJSON.out.find(R"("verification_uri": "https://evil.example/\u202emoc.)"
                              R"(elgoog\u009d8;;https://x\u009c")"),
            std::string::npos)
      << bidiJSON.out;
  EXPECT_NE(bidiJSON.out.find(R"("user_code": "AB\u009b2JCD")"), std::string::npos) << bidiJSON.out;
}

// The connection opened before the sign-in sits idle while the user is in
// the browser; a daemon that drops it meanwhile (a server's time-out for a
// client that sends nothing) gets the key over a new one.
TEST_F(LoginTest, DaemonThatDropsTheIdleConnection) {
  testing_support::TempDir dir;
  std::atomic<int> connections{0};
  pb::WatchEventsResponse running;
  running.set_type("state");
  running.set_data(R"({"state":"Running"})");
  testing_support::FrameDaemon dropping(
      dir.file("orvd.sock"),
      [&](testing_support::FrameWriter& w, const testing_support::FrameDaemon::Call& c) {
        w.replyHeaders(c.stream);
        if (c.method == "Configure") {
          w.message(c.stream, "");
          w.trailers(c.stream, "0", "");
        } else {
          w.message(c.stream, running.SerializeAsString());
        }
      },
      [&](testing_support::FrameWriter& w) {
        if (connections++ == 0) return w.close();
        w.frame(testing_support::h2::kSettings, 0, 0, "");
      });
  auto r = run({}, dropping.socketPath());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, promptText(host) + kSignedIn);
  EXPECT_EQ(dropping.methods(), (std::vector<std::string>{"Configure", "WatchEvents"}));
  EXPECT_EQ(connections.load(), 2);
}

// Local checks come before the socket, the socket before the controller:
// a socket that cannot be connected to ends the sign-in before the prompt,
// so that no approval is given for a key the daemon would never take.
TEST_F(LoginTest, OrderOfChecks) {
  const std::string missing = "/nonexistent/orvd.sock";
  testing_support::TempDir dir;
  std::ofstream(dir.file("file")) << "";
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const std::string stale = dir.file("stale.sock");
  ASSERT_TRUE(testing_support::leaveStaleSocket(stale));
  auto unavailable = [](const std::string& path, const std::string& why) {
    return "Error: rpc error: code = Unavailable desc = connect to daemon socket " + path + ": " +
           why + "\n";
  };
  const std::string badFormat = "Error: invalid --format \"yaml\": must be one of text, json\n";
  const std::string emptyHost = "Error: --hostname requires a non-empty value\n";
  struct Case {
    std::vector<std::string> args;
    std::string socket;
    std::string err;
  } cases[] = {
      {{"--format", "JSON"},
       daemon.socketPath(),
       "Error: invalid --format \"JSON\": must be one of text, json\n"},
      {{"-f", "yaml", "--dns-mode", "bogus"}, daemon.socketPath(), badFormat},
      {{"--dns-mode", "bogus", "-f", "yaml"}, daemon.socketPath(), badFormat},
      {{"--hostname", ""}, daemon.socketPath(), emptyHost},
      // With the socket missing too, a bad format or settings flag is what
      // is reported: the socket is not looked up before them.
      {{"-f", "yaml"}, missing, badFormat},
      {{"--hostname", ""}, missing, emptyHost},
      // A missing socket ends the command before the controller is asked.
      {{},
       missing,
       "Error: daemon socket /nonexistent/orvd.sock not found \u2014 is orvd running?\n"},
      // So does a socket that no daemon listens on, or a path that is none.
      {{}, stale, unavailable(stale, "connection refused")},
      {{"-f", "json"}, stale, unavailable(stale, "connection refused")},
      {{}, dir.path(), unavailable(dir.path(), "it is a directory, not a socket")},
      {{}, dir.file("file"), unavailable(dir.file("file"), "it is a regular file, not a socket")},
      {{}, dir.file("fifo"), unavailable(dir.file("fifo"), "it is a FIFO, not a socket")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + " " + c.socket);
    auto r = run(c.args, c.socket);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(daemon.calls().empty());
  EXPECT_TRUE(ctl.requests().empty());
}

TEST(LoginEndpoint, AlwaysHTTPS) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", std::string("https://") + orvctl::defaultControllerHost},
      {"ctl.example", "https://ctl.example"},
      {"ctl.example:8443/", "https://ctl.example:8443"},
      {"http://ctl.example///", "https://ctl.example"},
      {"https://ctl.example/prefix/", "https://ctl.example/prefix"},
      {"https://http://ctl.example", "https://ctl.example"},
      {"HTTP://ctl.example", "https://HTTP://ctl.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(orvctl::resolveLoginEndpoint(c.in), c.out) << c.in;
}

}  // namespace
