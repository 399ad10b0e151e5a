// `orvctl login`: sign this machine in through the controller's device
// authorization flow, hand the key to the daemon and wait until the daemon
// reports the sign-in; then apply any settings flags given alongside.
#include "orvctl/login.h"

#include <fmt/core.h>

#include <memory>
#include <string>

#include "core/text.h"
#include "encode/json.h"
#include "orvctl/client.h"
#include "orvctl/commands.h"
#include "orvctl/limits.h"
#include "orvctl/login_qr.h"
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

constexpr const char* kWaitingMessage = "Waiting for approval in the browser...";

struct LoginFlags {
  std::string loginEndpoint;
  std::string format;
  bool qr = false;
};

}  // namespace

std::string verificationJSON(const deviceCodeResponse& resp, const std::string& hostname,
                             const std::string& os) {
  std::string out;
  orv::encode::JsonWriter w(out);
  w.beginMap();
  w.key("verification_uri");
  w.text(orv::toValidUtf8(resp.VerificationURI));
  w.key("user_code");
  w.text(orv::toValidUtf8(resp.UserCode));
  w.key("hostname");
  w.text(orv::toValidUtf8(hostname));
  w.key("os");
  w.text(orv::toValidUtf8(os));
  if (resp.ExpiresIn != 0) {
    w.key("expires_in");
    w.number(resp.ExpiresIn);
  }
  w.end();
  w.finish();
  return out;
}

void displayVerification(const deviceCodeResponse& resp, const std::string& hostname,
                         const std::string& os, std::ostream& out, std::string_view afterDetails) {
  // The controller's texts may hold anything, terminal control sequences
  // and bidirectional controls that show the URL in another order included:
  // show them cleaned.
  out << "\n"
      << "To sign in, use a web browser to open the following URL\n"
      << "and enter the code shown below.\n"
      << "\n"
      << "    URL:      " << orv::cleanForTerminal(resp.VerificationURI) << "\n"
      << "    Code:     " << orv::cleanForTerminal(resp.UserCode) << "\n"
      << "    Hostname: " << orv::cleanForTerminal(hostname) << "\n"
      << "    OS:       " << orv::cleanForTerminal(os) << "\n"
      << "\n"
      << afterDetails << "The approval screen will show the hostname / OS above. Verify\n"
      << "they match before approving.\n";
  if (resp.ExpiresIn > 0) out << fmt::format("The code expires in {} seconds.\n", resp.ExpiresIn);
  out << "\n";
}

orv::Status loginOutput::emitVerification(const deviceCodeResponse& resp,
                                          const std::string& hostname, const std::string& os) {
  if (json_) {
    *out_ << verificationJSON(resp, hostname, os) << "\n";
  } else {
    displayVerification(resp, hostname, os, *out_, qr_ ? signInCode(resp, terminal_) : "");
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
  cmd->boolFlag(&flags->qr, "qr", 0, false,
                "show the sign-in address as a QR code to scan with a phone");
  auto prefs = addSettingsFlags(*cmd, inv, /*forLogin=*/true);

  cmd->run = [flags, prefs, &inv](orv::cli::Command&,
                                  const std::vector<std::string>&) -> orv::Status {
    // Everything that can be checked locally comes before the socket (the
    // shell has checked --format).
    if (flags->qr && flags->format == "json") {
      return orv::failf("--qr cannot be used with --format json");
    }
    loginOutput out(inv.output(), flags->format == "json", inv.terminal);
    out.showQrCode(flags->qr);
    auto request = prefs->buildRequest();
    if (!request) return orv::fail(request.error());

    auto conn = dial(inv.socketPath);
    if (!conn) return orv::fail(conn.error());
    // The daemon must take the key once the user has approved: a socket
    // that refuses this user, or that no daemon listens on, ends the sign-in
    // before the user is sent to the browser. Connecting may wait for room
    // in the daemon's queue, as long as Configure would.
    if (auto opened = conn->client->connection(inv.context.withTimeout(kConfigureLimit)); !opened) {
      return orv::fail(opened.error());
    }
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
