// The HTTPS client of the sign-in flow. libcurl is loaded at run time, the
// first time a client is made, so that the commands that never sign in do
// not pay for its thirty-odd shared libraries at every start.
//
// HTTPS only, certificates verified (SSL_CERT_FILE / SSL_CERT_DIR replace
// the system roots when set), redirects never followed, the proxy variables
// honoured as libcurl does by default, a time-out per request and a bounded
// read of the body. A user name and password in the URL are dropped: they
// are neither sent (the controller's API takes none, and a password sent
// there would be handed to whoever answers) nor shown in an error. A host
// written in Unicode is sent in its ASCII form (libidn2, loaded when such a
// host is met) and named in errors as it was written.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace orv::signin {

// At most this much of a response body is read; the rest is ignored.
inline constexpr size_t kMaxResponseBody = 64 * 1024;

struct HttpResponse {
  long status = 0;
  std::string body;  // at most kMaxResponseBody bytes; the rest is dropped
};

struct HttpOptions {
  // Overall limit of one request (connect, send, read); the context's
  // remaining time shortens it.
  std::chrono::milliseconds timeout{15000};
  // Trusted roots; nullopt means the system's.
  std::optional<std::string> caFile;
  std::optional<std::string> caDir;

  // Defaults, with SSL_CERT_FILE / SSL_CERT_DIR taken from the environment.
  static HttpOptions fromEnvironment();
};

// What opening a verified TLS connection to a server found.
struct TlsHandshake {
  enum class Outcome {
    Trusted,           // connected, the certificate verified for the host
    Unreachable,       // the host could not be resolved or connected to
    ProxyUnreachable,  // the proxy could not be resolved or connected to
    ProxyRefused,      // the proxy answered the tunnel request with an error
    Untrusted,         // the certificate is not trusted, or not for this host
    TimedOut,          // the limit passed first
    Failed,            // anything else (the TLS handshake itself, ...)
  };
  Outcome outcome = Outcome::Failed;
  // The URL as our texts name it: no user name or password, the host as
  // written.
  std::string shownURL;
  // The proxy it went through, named without its credentials and with the
  // variable that chose it; empty for a direct connection.
  std::string proxy;
  // The proxy's status code for a refused tunnel.
  long proxyStatus = 0;
  // The library's words about a failure, cleaned for the terminal, without
  // credentials.
  std::string detail;
};

class HttpClient {
 public:
  // Loads the HTTP library on first use; fails with "load HTTP library: ..."
  // when it is not installed.
  static orv::Result<std::unique_ptr<HttpClient>> create(HttpOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // POSTs `body` to the https URL with the given header lines
  // ("Name: value"). Any status is a response; failing to connect, send or
  // read is an error, and an ended context gives the context's error. A
  // host that has no ASCII form is an error before anything is sent.
  orv::Result<HttpResponse> post(const orv::Context& ctx, const std::string& url,
                                 const std::string& body, const std::vector<std::string>& headers);

  // Opens a TLS connection to the https URL's host (through the proxy the
  // environment names, as a request would), verifies its certificate and
  // closes it: no request is sent. A failure to connect is an outcome, not
  // an error; an error is a URL that cannot be used, a missing library or
  // an ended context.
  orv::Result<TlsHandshake> handshake(const orv::Context& ctx, const std::string& url);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::signin
