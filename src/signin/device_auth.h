// The device authorization client of `login`: ask the controller for a
// device code, show the user where to approve it, poll until the approval
// (or a refusal) arrives. What the user is shown on the way is left to the
// caller's DeviceFlowOutput.
//
// The device code and the auth key are credentials: they are sent to the
// controller and handed to the daemon, and never printed or put in an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "signin/http.h"

namespace orv::signin {

// What this machine says about itself in the device-code request.
struct deviceClientInfo {
  std::string Hostname;
  std::string OS;
};

struct deviceCodeResponse {
  std::string DeviceCode;  // opaque, sent back on every poll, never shown
  std::string UserCode;
  std::string VerificationURI;
  int64_t ExpiresIn = 0;  // seconds; shown when positive
  int64_t Interval = 0;   // seconds; the initial polling interval
  // The address with the user code in it, which a controller may send
  // besides VerificationURI. Optional; another JSON type than a string reads
  // as absent, as the prompt never shows it. Only a QR code uses it, and only
  // when completeURIAccepted says so.
  std::string verificationURIComplete;
};

struct deviceTokenResponse {
  std::string Key;  // the auth key: a credential, never printed
  std::string Endpoint;
  std::string Expiration;
};

struct deviceTokenError {
  std::string Error;
};

// Replies decoded the controller's way: a member matches its field by exact
// name, else by ASCII case-insensitive name; absent or null members read as
// empty / 0; a member of another JSON type fails the decode.
orv::Result<deviceCodeResponse> decodeDeviceCodeResponse(std::string_view body);
orv::Result<deviceTokenResponse> decodeDeviceTokenResponse(std::string_view body);
orv::Result<deviceTokenError> decodeDeviceTokenError(std::string_view body);

// Whether `complete` may be opened in place of `base` (both as the
// controller sent them): an https URL on the same host and port as `base`, an
// http or https URL. Both must be plain ASCII URLs: no user name or password
// before the host, no character a URL does not allow (spaces, controls,
// backslashes, anything not ASCII), the host a DNS name or an IP address
// (letter case ignored), the port, when given, a number. Anything else is
// refused, so that a browser's reading of either address cannot differ from
// this one's.
bool completeURIAccepted(std::string_view complete, std::string_view base);

// The address a phone is to open for the sign-in: verificationURIComplete
// when completeURIAccepted, else VerificationURI. As sent: the caller
// cleans it for the screen.
struct ScanAddress {
  std::string url;
  bool complete = false;  // the user code is in it
};
ScanAddress addressToScan(const deviceCodeResponse& resp);

// What the flow shows the user while it runs.
class DeviceFlowOutput {
 public:
  virtual ~DeviceFlowOutput() = default;
  // Where and how to approve the sign-in; a failure ends the flow, as
  // nobody could approve it.
  virtual orv::Status emitVerification(const deviceCodeResponse& resp, const std::string& hostname,
                                       const std::string& os) = 0;
  // Around the wait for the approval.
  virtual void startWaiting() = 0;
  virtual void stopWaiting() = 0;
};

// The body cut to its first `limit` bytes plus "..." when longer: what an
// error shows of a controller's reply.
std::string truncate(std::string_view body, size_t limit = 200);

// The host name and OS name sent to the controller and shown to the user.
deviceClientInfo localClientInfo();
// The host name as reported, or "unknown-linux-host" when the lookup failed
// (nullopt) or gave nothing but white space.
std::string clientHostName(const std::optional<std::string>& reported);

// Polling rules. The defaults are the controller protocol's; a test shrinks
// the time unit (through the Invocation) so that a poll does not take
// seconds.
struct PollRules {
  std::chrono::milliseconds second{1000};           // unit of the controller's "interval"
  std::chrono::milliseconds defaultInterval{5000};  // when "interval" is below one unit
  std::chrono::milliseconds slowDownStep{5000};
  std::chrono::milliseconds maxInterval{60000};  // cap applied by "slow_down"
};

// The first interval: the controller's "interval", or the default when that
// is absent, zero or negative.
std::chrono::milliseconds initialPollInterval(const deviceCodeResponse& resp,
                                              const PollRules& rules = {});
// The interval after a "slow_down": one step more, at most the cap.
std::chrono::milliseconds slowDown(std::chrono::milliseconds interval, const PollRules& rules = {});

orv::Result<deviceCodeResponse> requestDeviceCode(const orv::Context& ctx, HttpClient& client,
                                                  const std::string& baseURL,
                                                  const std::string& hostname,
                                                  const std::string& os);

// One poll: a token on success, else the controller's error code and/or the
// retry flag (the request could not be sent or its answer not read).
struct TokenPoll {
  std::optional<deviceTokenResponse> token;
  std::string code;
  bool retry = false;
};
orv::Result<TokenPoll> postDeviceToken(const orv::Context& ctx, HttpClient& client,
                                       const std::string& baseURL, const std::string& deviceCode);

// Polls one interval after the call, then after each answer, until a token,
// a final answer, or the end of the context.
orv::Result<deviceTokenResponse> pollDeviceToken(const orv::Context& ctx, HttpClient& client,
                                                 const std::string& baseURL,
                                                 const std::string& deviceCode,
                                                 std::chrono::milliseconds initialInterval,
                                                 const PollRules& rules = {});

struct DeviceAuthResult {
  std::string endpoint;
  std::string key;
};

struct DeviceFlowOptions {
  HttpOptions http = HttpOptions::fromEnvironment();
  PollRules polling;
};

// The whole flow against the controller at baseURL ("https://host").
orv::Result<DeviceAuthResult> runDeviceAuthFlow(const orv::Context& ctx, std::string baseURL,
                                                DeviceFlowOutput& out,
                                                const DeviceFlowOptions& options);

}  // namespace orv::signin
