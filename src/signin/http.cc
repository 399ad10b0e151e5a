#include "signin/http.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

// Types and constants only: the functions come from dlopen, never from the
// linker, so the binary carries no dependency on libcurl or libidn2.
#include <curl/curl.h>
#include <idn2.h>

#include "core/dynamic_library.h"
#include "core/quote.h"
#include "core/text.h"

namespace orv::signin {
namespace {

constexpr const char* kCurlLibrary = "libcurl.so.4";

// The few libcurl entry points the client uses.
struct CurlApi {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* curl);
  CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...);
  void (*easy_reset)(CURL* curl);
  void (*easy_cleanup)(CURL* curl);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* line);
  void (*slist_free_all)(curl_slist* list);
};

orv::Result<CurlApi> openCurl() {
  CurlApi api{};
  auto lib = orv::loadLibrary(kCurlLibrary, "HTTP library",
                              orv::Symbol{"curl_global_init", &api.global_init},
                              orv::Symbol{"curl_easy_init", &api.easy_init},
                              orv::Symbol{"curl_easy_setopt", &api.easy_setopt},
                              orv::Symbol{"curl_easy_perform", &api.easy_perform},
                              orv::Symbol{"curl_easy_getinfo", &api.easy_getinfo},
                              orv::Symbol{"curl_easy_reset", &api.easy_reset},
                              orv::Symbol{"curl_easy_cleanup", &api.easy_cleanup},
                              orv::Symbol{"curl_easy_strerror", &api.easy_strerror},
                              orv::Symbol{"curl_slist_append", &api.slist_append},
                              orv::Symbol{"curl_slist_free_all", &api.slist_free_all});
  if (!lib) return orv::fail(lib.error());
  CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) {
    return orv::failf("load HTTP library: initialise {}: {}", kCurlLibrary, api.easy_strerror(rc));
  }
  return api;
}

// Loaded once per process, on the first client.
const orv::Result<CurlApi>& curlApi() {
  static const orv::Result<CurlApi> api = openCurl();
  return api;
}

// libidn2, the library that Debian's libcurl converts host names with, for
// a controller host written in Unicode. libcurl would convert it too, but
// reads the name in the encoding of the process's locale, which is ASCII
// until a program sets one: so the tool converts it itself, from UTF-8. It
// is loaded the first time such a name is met, so that no other sign-in
// and no other command loads it.
constexpr const char* kIdn2Library = "libidn2.so.0";

struct Idn2Api {
  int (*lookupU8)(const uint8_t* src, uint8_t** lookupname, int flags);
  const char* (*strerror)(int rc);
  void (*free)(void* ptr);
};

orv::Result<Idn2Api> openIdn2() {
  Idn2Api api{};
  auto lib = orv::loadLibrary(
      kIdn2Library, "IDN library", orv::Symbol{"idn2_lookup_u8", &api.lookupU8},
      orv::Symbol{"idn2_strerror", &api.strerror}, orv::Symbol{"idn2_free", &api.free});
  if (!lib) return orv::fail(lib.error());
  return api;
}

const orv::Result<Idn2Api>& idn2Api() {
  static const orv::Result<Idn2Api> api = openIdn2();
  return api;
}

// The ASCII form of a host name written in Unicode: each label that is not
// ASCII as "xn--" and its Punycode, the way libcurl converts it (the
// current rules of IDNA, else the transitional ones for a name that only
// those allow).
orv::Result<std::string> asciiHostName(const std::string& host) {
  const auto& api = idn2Api();
  if (!api) return orv::fail(api.error());
  const auto* in = reinterpret_cast<const uint8_t*>(host.c_str());
  uint8_t* out = nullptr;
  int rc = api->lookupU8(in, &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc == IDN2_DISALLOWED) rc = api->lookupU8(in, &out, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
  if (rc != IDN2_OK) {
    return orv::failf("invalid host name {}: {}", orv::quote(host), api->strerror(rc));
  }
  std::string ascii(reinterpret_cast<const char*>(out));
  api->free(out);
  return ascii;
}

// State of one transfer, shared with the callbacks.
struct Transfer {
  const orv::Context* ctx = nullptr;
  std::string body;
  bool truncated = false;
  // The proxy URL the library took from the environment for this transfer,
  // as given (credentials included: never shown), and the variable that
  // named it; empty when it connected directly.
  std::string proxy;
  std::string proxyVariable;
};

// The user name and password a proxy URL may carry, with the "@" that ends
// them: everything between the scheme and the URL's last "@". A password
// typed with an unencoded "/", "#", "?" or "@" is still taken whole.
std::string_view credentialsOf(std::string_view proxy) {
  size_t start = proxy.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t at = proxy.rfind('@');
  if (at == std::string_view::npos || at < start) return {};
  return proxy.substr(start, at + 1 - start);
}

// `text` with every copy of the proxy URL's credentials taken out: our own
// words and the library's, which quote the URL as it was given.
std::string withoutCredentials(std::string_view text, std::string_view proxy) {
  std::string out(text);
  const std::string_view credentials = credentialsOf(proxy);
  if (credentials.empty()) return out;
  for (size_t pos = out.find(credentials); pos != std::string::npos;
       pos = out.find(credentials, pos)) {
    out.erase(pos, credentials.size());
  }
  return out;
}

// What one request's URL becomes. The user name and password that the URL
// may carry (the controller's API takes none) are neither sent nor shown,
// and a host written in Unicode is sent in its ASCII form but shown as
// written.
struct Target {
  std::string wire;       // the URL handed to libcurl
  std::string shown;      // the URL our messages name
  std::string host;       // the host as written
  std::string asciiHost;  // its ASCII form, when that differs
};

// `url` begins with "https://". The credentials end at the URL's last "@",
// as a proxy's do, so that a password with an unencoded "/" is still taken
// whole; the host ends at the port, the path, the query or the fragment.
orv::Result<Target> requestTarget(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  std::string_view rest = url.substr(kScheme.size());
  rest.remove_prefix(credentialsOf(url).size());
  size_t hostEnd;
  if (rest.starts_with('[')) {
    hostEnd = rest.find(']');
    hostEnd = hostEnd == std::string_view::npos ? rest.size() : hostEnd + 1;
  } else {
    hostEnd = std::min(rest.find_first_of(":/?#"), rest.size());
  }
  Target t;
  t.host = rest.substr(0, hostEnd);
  const std::string_view tail = rest.substr(hostEnd);
  t.shown = fmt::format("{}{}{}", kScheme, t.host, tail);
  const bool ascii = std::all_of(t.host.begin(), t.host.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    t.wire = t.shown;
    return t;
  }
  auto converted = asciiHostName(t.host);
  if (!converted) return orv::fail(converted.error());
  t.asciiHost = std::move(*converted);
  t.wire = fmt::format("{}{}{}", kScheme, t.asciiHost, tail);
  return t;
}

// libcurl's text about a request to `target`: the host named as the user
// wrote it, and no copy of the URL's credentials (libcurl never gets them:
// this only keeps it so).
std::string libraryText(std::string_view text, std::string_view url, const Target& target) {
  std::string out = withoutCredentials(text, url);
  if (target.asciiHost.empty()) return out;
  for (size_t pos = out.find(target.asciiHost); pos != std::string::npos;
       pos = out.find(target.asciiHost, pos + target.host.size())) {
    out.replace(pos, target.asciiHost.size(), target.host);
  }
  return out;
}

// libcurl 7.88 tells whether a transfer goes through a proxy only in its
// informational texts: a failed connection to the proxy reads exactly like
// one to the server ("Failed to connect to 127.0.0.1 port 1 ..."), and no
// transfer information names the proxy. Every proxy of ours comes from the
// environment, and the library announces that choice, after applying
// no_proxy, as "Uses proxy env variable NAME == 'URL'". The same words
// announce the no_proxy list that it read: that one names no proxy.
int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* userdata) {
  if (type != CURLINFO_TEXT) return 0;
  constexpr std::string_view kPrefix = "Uses proxy env variable ";
  constexpr std::string_view kBetween = " == '";
  std::string_view text(data, size);
  if (!text.starts_with(kPrefix)) return 0;
  text.remove_prefix(kPrefix.size());
  size_t between = text.find(kBetween);
  size_t close = text.rfind('\'');
  if (between == std::string_view::npos || close == std::string_view::npos ||
      close < between + kBetween.size()) {
    return 0;
  }
  std::string name(text.substr(0, between));
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!lower.ends_with("_proxy") || lower == "no_proxy") return 0;
  auto* t = static_cast<Transfer*>(userdata);
  t->proxyVariable = std::move(name);
  t->proxy = text.substr(between + kBetween.size(), close - between - kBetween.size());
  return 0;
}

size_t onBody(char* data, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  size_t len = size * count;
  size_t room = kMaxResponseBody - t->body.size();
  if (len > room) {
    // Keep what fits and abort the transfer: the rest is not read.
    t->body.append(data, room);
    t->truncated = true;
    return 0;
  }
  t->body.append(data, len);
  return len;
}

int onProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(userdata);
  return t->ctx->done() ? 1 : 0;
}

std::optional<std::string> envValue(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

}  // namespace

HttpOptions HttpOptions::fromEnvironment() {
  HttpOptions o;
  o.caFile = envValue("SSL_CERT_FILE");
  o.caDir = envValue("SSL_CERT_DIR");
  return o;
}

struct HttpClient::Impl {
  const CurlApi* api = nullptr;
  CURL* handle = nullptr;  // kept across requests, so connections are reused
  HttpOptions options;

  ~Impl() {
    if (handle != nullptr) api->easy_cleanup(handle);
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

orv::Result<std::unique_ptr<HttpClient>> HttpClient::create(HttpOptions options) {
  const auto& api = curlApi();
  if (!api) return orv::fail(api.error());
  auto impl = std::make_unique<Impl>();
  impl->api = &*api;
  impl->options = std::move(options);
  impl->handle = api->easy_init();
  if (impl->handle == nullptr) return orv::failf("create HTTP client: out of memory");
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

namespace {

// The request's time limit: the client's, cut to what is left of ctx.
std::chrono::milliseconds requestLimit(const orv::Context& ctx, std::chrono::milliseconds limit) {
  if (auto left = ctx.remaining()) {
    limit = std::min(limit, std::chrono::ceil<std::chrono::milliseconds>(*left));
  }
  // 0 would mean "no limit" to libcurl.
  return std::max(limit, std::chrono::milliseconds(1));
}

// What one transfer hands to libcurl.
struct RequestSetup {
  const HttpOptions& opts;
  const std::string& url;
  std::chrono::milliseconds limit;
  Transfer& transfer;
  char* errbuf;  // CURL_ERROR_SIZE bytes
};

// HTTPS only, verified, no redirects, the callbacks; false when libcurl
// refused any option.
bool setTransferOptions(const CurlApi& api, CURL* h, const RequestSetup& r) {
  bool setupOk = true;
  auto set = [&](CURLoption opt, auto value) {
    if (api.easy_setopt(h, opt, value) != CURLE_OK) setupOk = false;
  };
  set(CURLOPT_ERRORBUFFER, r.errbuf);
  set(CURLOPT_URL, r.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (r.opts.caFile || r.opts.caDir) {
    // Either variable replaces the system roots; what is not given is off.
    set(CURLOPT_CAINFO, r.opts.caFile ? r.opts.caFile->c_str() : static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, r.opts.caDir ? r.opts.caDir->c_str() : static_cast<const char*>(nullptr));
  }
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(r.limit.count()));
  set(CURLOPT_WRITEFUNCTION, &onBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&r.transfer));
  set(CURLOPT_XFERINFOFUNCTION, &onProgress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&r.transfer));
  set(CURLOPT_NOPROGRESS, 0L);
  // The informational texts go to onDebug only, never to stderr.
  set(CURLOPT_DEBUGFUNCTION, &onDebug);
  set(CURLOPT_DEBUGDATA, static_cast<void*>(&r.transfer));
  set(CURLOPT_VERBOSE, 1L);
  return setupOk;
}

// libcurl's text for a failed transfer, without the line break it may end
// with.
std::string_view failureText(const CurlApi& api, CURLcode rc, const char* errbuf) {
  std::string_view detail = errbuf[0] != '\0' ? errbuf : api.easy_strerror(rc);
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) {
    detail.remove_suffix(1);
  }
  return detail;
}

// The proxy a transfer went through, as our texts name it: without its
// credentials, and the variable that chose it.
std::string proxyNamed(const Transfer& t) {
  return fmt::format("{} (from {})", orv::quote(withoutCredentials(t.proxy, t.proxy)),
                     t.proxyVariable);
}

}  // namespace

orv::Result<HttpResponse> HttpClient::post(const orv::Context& ctx, const std::string& url,
                                           const std::string& body,
                                           const std::vector<std::string>& headers) {
  const CurlApi& api = *impl_->api;
  CURL* h = impl_->handle;
  const HttpOptions& opts = impl_->options;
  // The URL and libcurl's text may carry what the user typed as host: both
  // are shown cleaned, without the URL's credentials.
  auto errorAbout = [](std::string_view shownURL, std::string_view detail) {
    return orv::Error(
        fmt::format("POST {}: {}", orv::quote(shownURL), orv::cleanForTerminal(detail)));
  };

  if (!url.starts_with("https://")) {
    return orv::fail(errorAbout(withoutCredentials(url, url), "only https URLs are allowed"));
  }
  auto target = requestTarget(url);
  if (!target) {
    return orv::fail(errorAbout(withoutCredentials(url, url), target.error().message()));
  }
  auto transportError = [&](std::string_view detail) {
    return errorAbout(target->shown, libraryText(detail, url, *target));
  };
  if (auto e = ctx.err()) return orv::fail(*e);
  const auto limit = requestLimit(ctx, opts.timeout);

  curl_slist* headerList = nullptr;
  for (const auto& line : headers) headerList = api.slist_append(headerList, line.c_str());
  // No "100-continue" round trip, whatever the body size.
  headerList = api.slist_append(headerList, "Expect:");
  struct HeaderGuard {
    const CurlApi& api;
    curl_slist* list;
    ~HeaderGuard() { api.slist_free_all(list); }
  } headerGuard{api, headerList};

  Transfer t;
  t.ctx = &ctx;
  char errbuf[CURL_ERROR_SIZE] = {0};

  api.easy_reset(h);  // keeps the connection cache
  bool setupOk = setTransferOptions(api, h, {opts, target->wire, limit, t, errbuf});
  for (CURLcode rc :
       {api.easy_setopt(h, CURLOPT_POST, 1L),
        api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())),
        api.easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str()),
        api.easy_setopt(h, CURLOPT_HTTPHEADER, headerList)}) {
    if (rc != CURLE_OK) setupOk = false;
  }
  if (!setupOk) return orv::fail(transportError("the HTTP library refused a request option"));

  CURLcode rc = api.easy_perform(h);
  bool ok = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.truncated);
  if (!ok) {
    auto err = ctx.err();
    if ((rc == CURLE_ABORTED_BY_CALLBACK || rc == CURLE_OPERATION_TIMEDOUT) && err) {
      return orv::fail(*err);
    }
    std::string_view detail = failureText(api, rc, errbuf);
    if (!t.proxy.empty()) {
      // Whatever failed, the user must know that the request went through
      // a proxy: libcurl's text names the proxy's address as if it were
      // the controller's.
      return orv::fail(transportError(
          fmt::format("through proxy {}: {}", proxyNamed(t), withoutCredentials(detail, t.proxy))));
    }
    return orv::fail(transportError(detail));
  }
  long status = 0;
  api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  HttpResponse resp;
  resp.status = status;
  resp.body = std::move(t.body);
  return resp;
}

namespace {

TlsHandshake::Outcome outcomeOf(CURLcode rc, bool proxied, long proxyStatus) {
  using Outcome = TlsHandshake::Outcome;
  // A proxy that answered CONNECT with a refusal refused, whatever code the
  // library gives it (CURLE_RECV_ERROR in some versions, COULDNT_CONNECT in
  // others).
  if (rc != CURLE_OK && proxied && proxyStatus >= 300) return Outcome::ProxyRefused;
  switch (rc) {
    case CURLE_OK:
      return Outcome::Trusted;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return Outcome::Untrusted;
    case CURLE_OPERATION_TIMEDOUT:
      return Outcome::TimedOut;
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Outcome::ProxyUnreachable;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      // Through a proxy the connection is to the proxy; the controller's
      // host is reached by the tunnel, whose refusal has a status.
      return proxied ? Outcome::ProxyUnreachable : Outcome::Unreachable;
    default:
      break;
  }
  return Outcome::Failed;
}

}  // namespace

orv::Result<TlsHandshake> HttpClient::handshake(const orv::Context& ctx, const std::string& url) {
  const CurlApi& api = *impl_->api;
  CURL* h = impl_->handle;
  if (!url.starts_with("https://")) {
    return orv::failf("{}: only https URLs are allowed",
                      orv::quote(orv::cleanForTerminal(withoutCredentials(url, url))));
  }
  auto target = requestTarget(url);
  if (!target) {
    return orv::failf("{}: {}", orv::quote(orv::cleanForTerminal(withoutCredentials(url, url))),
                      orv::cleanForTerminal(target.error().message()));
  }
  if (auto e = ctx.err()) return orv::fail(*e);

  Transfer t;
  t.ctx = &ctx;
  char errbuf[CURL_ERROR_SIZE] = {0};
  api.easy_reset(h);
  bool setupOk = setTransferOptions(
      api, h, {impl_->options, target->wire, requestLimit(ctx, impl_->options.timeout), t, errbuf});
  // Connect, tunnel through the proxy when there is one, shake hands; then
  // stop, before any request.
  if (api.easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L) != CURLE_OK) setupOk = false;
  if (!setupOk) return orv::failf("the HTTP library refused a request option");

  CURLcode rc = api.easy_perform(h);
  if (rc == CURLE_ABORTED_BY_CALLBACK || rc == CURLE_OPERATION_TIMEDOUT) {
    if (auto err = ctx.err()) return orv::fail(*err);
  }
  TlsHandshake result;
  result.shownURL = target->shown;
  const bool proxied = !t.proxy.empty();
  if (proxied) result.proxy = proxyNamed(t);
  if (proxied && rc != CURLE_OK) {
    api.easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &result.proxyStatus);
  }
  result.outcome = outcomeOf(rc, proxied, result.proxyStatus);
  if (rc != CURLE_OK) {
    result.detail = orv::cleanForTerminal(
        withoutCredentials(libraryText(failureText(api, rc, errbuf), url, *target), t.proxy));
  }
  return result;
}

}  // namespace orv::signin
