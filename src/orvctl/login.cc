// `orvctl login`: sign this machine in through the controller's device
// authorization flow, hand the key to the daemon and wait until the daemon
// reports the sign-in; then apply any settings flags given alongside.
#include "orvctl/login.h"

#include <fmt/core.h>

#include <chrono>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/text.h"
#include "encode/json.h"
#include "orvctl/client.h"
#include "orvctl/commands.h"
#include "rpc/events.h"
#include "settings/apply_prefs.h"
#include "settings/prefs_flags.h"
#include "term/output.h"

namespace orvctl {

namespace lite = orv::daemon::v1::lite;
namespace methods = orv::rpc::methods;

using orv::signin::deviceCodeResponse;
using orv::signin::runDeviceAuthFlow;

namespace {

// The user signs in in a browser: minutes, not seconds.
constexpr auto kLoginLimit = std::chrono::seconds(900);
constexpr auto kConfigureLimit = std::chrono::seconds(60);
constexpr const char* kWaitingMessage = "Waiting for approval in the browser...";

using Json = nlohmann::ordered_json;

struct LoginFlags {
  std::string loginEndpoint;
  std::string format;
};

}  // namespace

orv::Result<std::string> verificationJSON(const deviceCodeResponse& resp,
                                          const std::string& hostname, const std::string& os) {
  try {
    Json obj = Json::object();
    obj["verification_uri"] = resp.VerificationURI;
    obj["user_code"] = resp.UserCode;
    obj["hostname"] = hostname;
    obj["os"] = os;
    if (resp.ExpiresIn != 0) obj["expires_in"] = resp.ExpiresIn;
    return orv::encode::escapeJsonForHtml(obj.dump(2, ' ', false, Json::error_handler_t::replace));
  } catch (const std::exception& e) {
    return orv::failf("encode verification prompt: {}", e.what());
  }
}

void displayVerification(const deviceCodeResponse& resp, const std::string& hostname,
                         const std::string& os, std::ostream& out) {
  // The controller's texts may hold anything, terminal control sequences
  // included: show them cleaned.
  out << "\n"
      << "To sign in, use a web browser to open the following URL\n"
      << "and enter the code shown below.\n"
      << "\n"
      << "    URL:      " << orv::sanitize(resp.VerificationURI) << "\n"
      << "    Code:     " << orv::sanitize(resp.UserCode) << "\n"
      << "    Hostname: " << orv::sanitize(hostname) << "\n"
      << "    OS:       " << orv::sanitize(os) << "\n"
      << "\n"
      << "The approval screen will show the hostname / OS above. Verify\n"
      << "they match before approving.\n";
  if (resp.ExpiresIn > 0) out << fmt::format("The code expires in {} seconds.\n", resp.ExpiresIn);
  out << "\n";
}

orv::Status loginOutput::emitVerification(const deviceCodeResponse& resp,
                                          const std::string& hostname, const std::string& os) {
  if (json_) {
    // An encoding failure writes nothing; the flow goes on.
    if (auto text = verificationJSON(resp, hostname, os)) *out_ << *text << "\n";
  } else {
    displayVerification(resp, hostname, os, *out_);
  }
  // The user reads this while the tool waits; a prompt that cannot be
  // written ends the sign-in, as nobody can approve it.
  return orv::term::flushOutput(*out_);
}

void loginOutput::startWaiting() {
  if (json_) return;
  out_->flush();
  waiting_ = orv::term::startSpinner(*out_, terminal_, kWaitingMessage);
}

void loginOutput::stopWaiting() {
  if (waiting_) waiting_->Stop();
}

void loginOutput::emitRegistering() {
  if (json_) return;
  *out_ << "Registering with the controller...\n";
  out_->flush();
}

void loginOutput::emitAuthenticated() {
  if (json_) return;
  *out_ << "Authenticated.\n";
}

std::string resolveLoginEndpoint(std::string value) {
  if (value.empty()) value = defaultControllerHost;
  // The controller is always reached over https, whatever was typed.
  if (value.starts_with("https://")) value.erase(0, 8);
  if (value.starts_with("http://")) value.erase(0, 7);
  while (!value.empty() && value.back() == '/') value.pop_back();
  return "https://" + value;
}

orv::Status configureAndWait(const orv::Context& ctx, orv::rpc::DaemonServiceClient& client,
                             const std::string& controllerURL, const std::string& authKey,
                             loginOutput& out) {
  {
    auto limited = ctx.withTimeout(kConfigureLimit);
    lite::ConfigureRequest req;
    req.set_controller_url(controllerURL);
    req.set_auth_key(authKey);
    lite::ConfigureResponse resp;
    if (auto st = orv::rpc::unaryCall(limited, client, methods::Configure, req, &resp); !st) {
      return st;
    }
  }
  if (authKey.empty()) return {};

  out.emitRegistering();
  // The rest of the sign-in limit, not the Configure step's.
  if (auto st = orv::rpc::watchUntil(ctx, client, orv::rpc::isAuthComplete); !st) return st;
  out.emitAuthenticated();
  return {};
}

std::unique_ptr<orv::cli::Command> newLoginCmd(Invocation& inv) {
  auto cmd = std::make_unique<orv::cli::Command>();
  cmd->use = "login";
  cmd->shortHelp = "Authenticate with the controller (does not connect)";
  cmd->args = orv::cli::ArgRule::none();

  auto flags = std::make_shared<LoginFlags>();
  cmd->stringFlag(&flags->loginEndpoint, "login-endpoint", 0, "", "").hidden = true;
  cmd->choiceFlag(&flags->format, "format", 'f', {"text", "json"}, "output format");
  auto prefs = addSettingsFlags(*cmd, inv, /*forLogin=*/true);

  cmd->run = [flags, prefs, &inv](orv::cli::Command&,
                                  const std::vector<std::string>&) -> orv::Status {
    // Everything that can be checked locally comes before the socket (the
    // shell has checked --format).
    loginOutput out(inv.output(), flags->format == "json", inv.terminal);
    auto request = prefs->buildRequest();
    if (!request) return orv::fail(request.error());

    auto conn = dial(inv.socketPath);
    if (!conn) return orv::fail(conn.error());
    auto ctx = inv.context.withTimeout(kLoginLimit);

    auto signedIn =
        runDeviceAuthFlow(ctx, resolveLoginEndpoint(flags->loginEndpoint), out, inv.signIn);
    if (!signedIn) return orv::fail(signedIn.error());
    if (auto st = configureAndWait(ctx, *conn->client, signedIn->endpoint, signedIn->key, out);
        !st) {
      return st;
    }
    return orv::settings::applyPrefsIfAny(ctx, *conn->client, std::move(*request), inv.output());
  };
  return cmd;
}

}  // namespace orvctl
