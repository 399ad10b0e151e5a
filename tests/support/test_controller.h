// A controller for tests: a real HTTPS server on 127.0.0.1 with a
// certificate for "localhost", kUnicodeHostAscii and 127.0.0.1, signed by a
// test CA made once per test run. Each path answers from a script; every request is recorded.
//
// Point the client at it with `--login-endpoint <hostPort()>` and
// SSL_CERT_FILE=<caFile()>.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/run.h"

namespace testing_support {

// A host name written in Unicode that reaches the test controller without
// any entry in the system's resolver: libcurl resolves every name under
// "localhost" to the loopback addresses. The certificate names its ASCII
// form.
inline constexpr const char* kUnicodeHost = "bücher.localhost";
inline constexpr const char* kUnicodeHostAscii = "xn--bcher-kva.localhost";

// The two paths of the controller's device flow.
inline constexpr const char* kCodePath = "/api/auth/device/code";
inline constexpr const char* kTokenPath = "/api/auth/device/token";

// The bodies of a device flow that goes well, carrying the given secrets:
// the device code's reply (user code ABCD-EFGH, a one-second interval) and
// the token's.
inline std::string deviceCodeReply(const std::string& deviceCode) {
  return R"({"device_code":")" + deviceCode +
         R"(","user_code":"ABCD-EFGH",)"
         R"("verification_uri":"https://ctl.example/device","interval":1})";
}
inline std::string tokenReply(const std::string& key) {
  return R"({"key":")" + key + R"(","endpoint":"https://ctl.example/"})";
}

class TestController {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    // Wait before answering; cut short when the controller stops.
    std::chrono::milliseconds delay{0};
  };

  struct Request {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::chrono::steady_clock::time_point at;  // when it arrived
    // The value of a header (the first one), or "" when absent.
    std::string header(const std::string& name) const;
  };

  // Starts serving on a free port of 127.0.0.1.
  TestController();
  ~TestController();
  TestController(const TestController&) = delete;
  TestController& operator=(const TestController&) = delete;

  // Answers for `path`, consumed in order; the last one repeats. A path
  // without a script answers 404.
  void script(const std::string& path, std::vector<Reply> replies);

  std::vector<Request> requests() const;
  std::vector<Request> requests(const std::string& path) const;

  int port() const;
  std::string hostPort() const;  // "127.0.0.1:PORT"
  std::string baseURL() const;   // "https://127.0.0.1:PORT"

  // Stops listening (connections are refused from then on) and starts again
  // on the same port.
  void stop();
  void start();

  // The PEM file of the test CA that signed the server's certificate.
  static const std::string& caFile();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The environment of `orvctl login` against a test controller: only
// `caFile` is trusted (the system roots when nullopt), and no proxy from the
// caller's environment is used.
void setLoginEnvironment(RunOptions& options,
                         const std::optional<std::string>& caFile = TestController::caFile());

}  // namespace testing_support
