#include "signin/device_auth.h"

#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/text.h"

namespace orv::signin {
namespace {

using Json = nlohmann::ordered_json;
using std::chrono::milliseconds;

// Both paths start with a slash, so runDeviceAuthFlow strips trailing slashes from the base URL
// before they are appended.
constexpr const char* kCodePath = "/api/auth/device/code";
constexpr const char* kTokenPath = "/api/auth/device/token";
constexpr const char* kFallbackHostName = "unknown-linux-host";
// Longer controller intervals are cut here, which keeps the timer
// arithmetic far from overflow; the sign-in's own limit ends far sooner.
constexpr int64_t kMaxIntervalUnits = 1'000'000'000;

const std::vector<std::string>& jsonHeaders() {
  static const std::vector<std::string> headers = {"Content-Type: application/json",
                                                   "Accept: application/json"};
  return headers;
}

// --- Decoding of the controller's replies.

bool asciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The member for `name`: the exact name first, else the first member in
// document order whose name differs only in ASCII letter case.
const Json* member(const Json& obj, std::string_view name) {
  // Two passes let an exact match win wherever it stands: with Key before key, a search for key
  // gets the second member. The fallback relies on ordered_json keeping the members in document
  // order.
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (it.key() == name) return &it.value();
  }
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (asciiEqualFold(it.key(), name)) return &it.value();
  }
  return nullptr;
}

// An absent or null member leaves out empty and is no error; only another type fails. Callers that
// need a value test for empty afterwards.
orv::Status readString(const Json& obj, std::string_view name, std::string& out) {
  out.clear();
  const Json* v = member(obj, name);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return orv::failf("member \"{}\" is not a string", name);
  out = v->get_ref<const Json::string_t&>();
  return {};
}

orv::Status readInt(const Json& obj, std::string_view name, int64_t& out) {
  out = 0;
  const Json* v = member(obj, name);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_number_integer()) return orv::failf("member \"{}\" is not an integer", name);
  // The JSON library stores parsed non-negative integers as unsigned, so values up to 2^64-1
  // arrive here. 9223372036854775807 passes, and 9223372036854775808 is out of range instead of
  // wrapping to a negative number.
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return orv::failf("member \"{}\" is out of range", name);
    }
    out = static_cast<int64_t>(u);
  } else {
    out = v->get<int64_t>();
  }
  return {};
}

// A member that only adds to what the tool can do: a value of another JSON
// type reads as absent rather than failing the reply.
void readOptionalString(const Json& obj, std::string_view name, std::string& out) {
  out.clear();
  const Json* v = member(obj, name);
  if (v != nullptr && v->is_string()) out = v->get_ref<const Json::string_t&>();
}

// The body as a JSON object. A null document reads as an empty object.
orv::Result<Json> parseObject(std::string_view body) {
  // The decoder takes a NUL byte for the end of the input, so that a
  // document followed by a NUL and junk would read as valid. JSON text holds
  // no raw NUL anywhere: the reply is read whole or not at all.
  if (body.find('\0') != std::string_view::npos) return orv::failf("invalid JSON");
  Json doc;
  try {
    doc = Json::parse(body.begin(), body.end(), nullptr, false);
  } catch (const std::exception&) {
    return orv::failf("invalid JSON");
  }
  if (doc.is_discarded()) return orv::failf("invalid JSON");
  if (doc.is_null()) return Json::object();
  if (!doc.is_object()) return orv::failf("not a JSON object");
  return doc;
}

// Every member is read, in order; the first failure is the answer.
orv::Status firstFailure(std::initializer_list<orv::Status> reads) {
  for (const auto& st : reads) {
    if (!st) return st;
  }
  return {};
}

// A reply object decoded by `read`, which fills the record's members.
template <class Record, class Read>
orv::Result<Record> decodeObject(std::string_view body, Read read) {
  auto doc = parseObject(body);
  if (!doc) return orv::fail(doc.error());
  Record r;
  if (auto st = read(*doc, r); !st) return orv::fail(st.error());
  return r;
}

}  // namespace

orv::Result<deviceCodeResponse> decodeDeviceCodeResponse(std::string_view body) {
  return decodeObject<deviceCodeResponse>(body, [](const Json& doc, deviceCodeResponse& r) {
    readOptionalString(doc, "verification_uri_complete", r.verificationURIComplete);
    return firstFailure(
        {readString(doc, "device_code", r.DeviceCode), readString(doc, "user_code", r.UserCode),
         readString(doc, "verification_uri", r.VerificationURI),
         readInt(doc, "expires_in", r.ExpiresIn), readInt(doc, "interval", r.Interval)});
  });
}

orv::Result<deviceTokenResponse> decodeDeviceTokenResponse(std::string_view body) {
  return decodeObject<deviceTokenResponse>(body, [](const Json& doc, deviceTokenResponse& r) {
    return firstFailure({readString(doc, "key", r.Key), readString(doc, "endpoint", r.Endpoint),
                         readString(doc, "expiration", r.Expiration)});
  });
}

orv::Result<deviceTokenError> decodeDeviceTokenError(std::string_view body) {
  return decodeObject<deviceTokenError>(
      body, [](const Json& doc, deviceTokenError& r) { return readString(doc, "error", r.Error); });
}

// --- The address for a phone.

namespace {

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The characters a URL may hold after its host: unreserved, the delimiters
// but "[" and "]", and "%" starting an escape of two hex digits.
bool validURLTail(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !isHexDigit(s[i + 1]) || !isHexDigit(s[i + 2])) return false;
      i += 2;
      continue;
    }
    if (isAsciiAlpha(c) || isAsciiDigit(c)) continue;
    if (std::string_view("-._~:/?#@!$&'()*+,;=").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// A DNS name of letters, digits and hyphens (IDNs in their ASCII form),
// which also covers an IPv4 address; no empty label, so no final dot.
bool validHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  size_t start = 0;
  while (true) {
    size_t end = host.find('.', start);
    std::string_view label =
        host.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char c : label) {
      if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '-') return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// What decides where a URL leads: its scheme, host and port.
struct URLOrigin {
  std::string scheme;  // "http" or "https"
  std::string host;    // in lower case; an IPv6 address in its brackets
  unsigned port = 0;   // the scheme's when none is given
};

std::optional<URLOrigin> originOf(std::string_view url) {
  URLOrigin o;
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  for (char c : url.substr(0, colon)) o.scheme += asciiLower(c);
  if (o.scheme != "http" && o.scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  const size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authorityEnd);
  if (!validURLTail(rest.substr(authorityEnd))) return std::nullopt;

  std::string_view host;
  std::string_view port;
  bool hasPort = false;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view address = authority.substr(1, close - 1);
    if (address.find(':') == std::string_view::npos) return std::nullopt;
    for (char c : address) {
      if (!isHexDigit(c) && c != ':' && c != '.') return std::nullopt;
    }
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      hasPort = true;
      port = after.substr(1);
    }
  } else {
    // A user name or password ("@") is refused here: it is not a character
    // of a host name.
    const size_t portColon = authority.find(':');
    host = authority.substr(0, portColon);
    if (!validHostName(host)) return std::nullopt;
    if (portColon != std::string_view::npos) {
      hasPort = true;
      port = authority.substr(portColon + 1);
    }
  }
  for (char c : host) o.host += asciiLower(c);

  o.port = o.scheme == "https" ? 443 : 80;
  if (hasPort) {
    if (port.empty() || port.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : port) {
      if (!isAsciiDigit(c)) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    o.port = value;
  }
  return o;
}

}  // namespace

bool completeURIAccepted(std::string_view complete, std::string_view base) {
  auto c = originOf(complete);
  auto b = originOf(base);
  return c && b && c->scheme == "https" && c->host == b->host && c->port == b->port;
}

ScanAddress addressToScan(const deviceCodeResponse& resp) {
  if (!resp.verificationURIComplete.empty() &&
      completeURIAccepted(resp.verificationURIComplete, resp.VerificationURI)) {
    return {resp.verificationURIComplete, true};
  }
  return {resp.VerificationURI, false};
}

// --- Small pieces.

std::string truncate(std::string_view body, size_t limit) {
  if (body.size() <= limit) return std::string(body);
  return std::string(body.substr(0, limit)) + "...";
}

std::string clientHostName(const std::optional<std::string>& reported) {
  // Blank by the same rule as the elements of the settings lists: Unicode
  // white space, not only ASCII.
  if (!reported || orv::trimWhiteSpace(*reported).empty()) return kFallbackHostName;
  return *reported;
}

deviceClientInfo localClientInfo() {
  char buf[256] = {0};
  std::optional<std::string> reported;
  // gethostname need not terminate a name it cuts short. The last byte of the zeroed buffer is
  // kept out of its reach, so the string ends within the buffer.
  if (::gethostname(buf, sizeof buf - 1) == 0) reported = std::string(buf);
  return deviceClientInfo{clientHostName(reported), "Linux"};
}

milliseconds initialPollInterval(const deviceCodeResponse& resp, const PollRules& rules) {
  // A missing interval decodes as 0, so it takes the default like a zero or negative one.
  if (resp.Interval < 1) return rules.defaultInterval;
  // rules.second is the length of one unit: with 1000 ms, an interval of 5 gives 5000 ms. The cap
  // is applied before the multiplication, so a huge interval never enters the product.
  return rules.second * std::min(resp.Interval, kMaxIntervalUnits);
}

milliseconds slowDown(milliseconds interval, const PollRules& rules) {
  // Each call adds one step until the ceiling holds: with a step of 5 s and a ceiling of 12 s, 5 s
  // becomes 10 s, then 12 s.
  return std::min(interval + rules.slowDownStep, rules.maxInterval);
}

// --- The exchanges with the controller.

orv::Result<deviceCodeResponse> requestDeviceCode(const orv::Context& ctx, HttpClient& client,
                                                  const std::string& baseURL,
                                                  const std::string& hostname,
                                                  const std::string& os) {
  std::string body;
  try {
    Json info = Json::object();
    info["hostname"] = hostname;
    info["os"] = os;
    Json req = Json::object();
    req["client_info"] = std::move(info);
    body = req.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return orv::failf("encode device code request: {}", e.what());
  }

  auto resp = client.post(ctx, baseURL + kCodePath, body, jsonHeaders());
  if (!resp) return orv::fail(resp.error());
  if (resp->status != 200) {
    return orv::failf("device code request failed: status {}, body {}", resp->status,
                      orv::cleanForTerminal(truncate(resp->body)));
  }
  auto decoded = decodeDeviceCodeResponse(resp->body);
  if (!decoded) return orv::wrapErr("decode device code response", decoded.error());
  if (decoded->DeviceCode.empty() || decoded->UserCode.empty() ||
      decoded->VerificationURI.empty()) {
    return orv::failf("device code response is missing required fields");
  }
  return decoded;
}

orv::Result<TokenPoll> postDeviceToken(const orv::Context& ctx, HttpClient& client,
                                       const std::string& baseURL, const std::string& deviceCode) {
  std::string body;
  try {
    Json req = Json::object();
    req["device_code"] = deviceCode;
    body = req.dump();
  } catch (const std::exception&) {
    // Not e.what(): it would quote bytes of the device code.
    return orv::failf("encode token request: the device code is not valid UTF-8");
  }

  auto resp = client.post(ctx, baseURL + kTokenPath, body, jsonHeaders());
  if (!resp) {
    // Not sent, or the answer not read: try again at the next interval.
    TokenPoll retry;
    retry.retry = true;
    return retry;
  }

  TokenPoll result;
  switch (resp->status) {
    case 200: {
      auto token = decodeDeviceTokenResponse(resp->body);
      if (!token) return orv::wrapErr("decode token response", token.error());
      if (token->Key.empty() || token->Endpoint.empty()) {
        return orv::failf("token response is missing key or endpoint");
      }
      result.token = std::move(*token);
      return result;
    }
    case 400: {
      auto err = decodeDeviceTokenError(resp->body);
      if (!err || err->Error.empty()) {
        return orv::failf("device token 400 with unparsable body: {}",
                          orv::cleanForTerminal(truncate(resp->body)));
      }
      result.code = std::move(err->Error);
      return result;
    }
    case 429:
      result.code = "slow_down";
      return result;
    default:
      return orv::failf("device token unexpected status {}: {}", resp->status,
                        orv::cleanForTerminal(truncate(resp->body)));
  }
}

orv::Result<deviceTokenResponse> pollDeviceToken(const orv::Context& ctx, HttpClient& client,
                                                 const std::string& baseURL,
                                                 const std::string& deviceCode,
                                                 milliseconds initialInterval,
                                                 const PollRules& rules) {
  milliseconds interval = initialInterval;
  auto next = orv::Clock::now() + interval;
  while (true) {
    if (!ctx.sleepUntil(next)) {
      auto err = ctx.err();
      return orv::fail(err ? *err : orv::deadlineExceededError());
    }
    auto poll = postDeviceToken(ctx, client, baseURL, deviceCode);
    if (!poll) return orv::fail(poll.error());
    if (auto& token = poll->token) return std::move(*token);

    const std::string& code = poll->code;
    if (code == "authorization_pending") {
      // keep the interval
    } else if (code == "slow_down") {
      interval = slowDown(interval, rules);
    } else if (code == "access_denied") {
      return orv::failf("authentication was denied in the browser");
    } else if (code == "expired_token") {
      return orv::failf("the device code has expired; run login again");
    } else if (!poll->retry) {
      return orv::failf("device token error: {}", orv::cleanForTerminal(code));
    }
    // Measured from the end of this poll.
    next = orv::Clock::now() + interval;
  }
}

orv::Result<DeviceAuthResult> runDeviceAuthFlow(const orv::Context& ctx, std::string baseURL,
                                                DeviceFlowOutput& out,
                                                const DeviceFlowOptions& options) {
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.pop_back();

  auto client = HttpClient::create(options.http);
  if (!client) return orv::fail(client.error());

  deviceClientInfo info = localClientInfo();
  auto code = requestDeviceCode(ctx, **client, baseURL, info.Hostname, info.OS);
  if (!code) return orv::wrapErr("request device code", code.error());

  // The user needs the address and the code to approve the sign-in, so if they cannot be shown
  // there is no polling.
  if (auto st = out.emitVerification(*code, info.Hostname, info.OS); !st)
    return orv::fail(st.error());
  milliseconds interval = initialPollInterval(*code, options.polling);

  out.startWaiting();
  auto token = pollDeviceToken(ctx, **client, baseURL, code->DeviceCode, interval, options.polling);
  // Called before the result is looked at, so the waiting display ends on failure as on success.
  out.stopWaiting();
  if (!token) return orv::fail(token.error());
  return DeviceAuthResult{std::move(token->Endpoint), std::move(token->Key)};
}

}  // namespace orv::signin
