// Pieces of `orvctl login` that tests reach directly.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "orvctl/client.h"
#include "signin/device_auth.h"
#include "term/spinner.h"

namespace orvctl {

// The progress writer of login: text for a person, JSON for scripts.
class loginOutput final : public orv::signin::DeviceFlowOutput {
 public:
  // The waiting indicator draws on `terminal` (by default: no terminal, so
  // one plain line).
  loginOutput(std::ostream& out, bool json, orv::term::Terminal terminal = {})
      : out_(&out), json_(json), terminal_(std::move(terminal)) {}

  // The verification prompt: the text lines, or one indented JSON object.
  orv::Status emitVerification(const orv::signin::deviceCodeResponse& resp,
                               const std::string& hostname, const std::string& os) override;
  // The waiting indicator, in text mode only.
  void startWaiting() override;
  void stopWaiting() override;
  // "Registering with the controller..." in text mode.
  void emitRegistering();
  // "Authenticated." in text mode.
  void emitAuthenticated();

  bool json() const { return json_; }
  // Text mode: draw the sign-in address as a QR code in the prompt.
  void showQrCode(bool on) { qr_ = on; }

 private:
  std::ostream* out_;
  bool json_;
  orv::term::Terminal terminal_;
  bool qr_ = false;
  std::unique_ptr<orv::term::spinner> waiting_;
};

// The JSON verification object, indented, without the final line break.
// Invalid UTF-8 in the texts is written as U+FFFD.
std::string verificationJSON(const orv::signin::deviceCodeResponse& resp,
                             const std::string& hostname, const std::string& os);

// The text prompt. Texts from the controller (and the host name) are
// cleaned with cleanForTerminal before they reach the terminal.
// `afterDetails` (the QR code's lines) comes after the detail lines.
void displayVerification(const orv::signin::deviceCodeResponse& resp, const std::string& hostname,
                         const std::string& os, std::ostream& out,
                         std::string_view afterDetails = {});

// The controller base URL for a --login-endpoint value: the default host
// when empty, any "https://" then "http://" prefix and trailing "/" removed,
// and "https://" put in front.
std::string resolveLoginEndpoint(std::string value);

// Hands the controller URL and key to the daemon (Configure, 60 s), then
// waits on its event stream under ctx until it reports the sign-in.
orv::Status configureAndWait(const orv::Context& ctx, orv::rpc::DaemonServiceClient& client,
                             const std::string& controllerURL, const std::string& authKey,
                             loginOutput& out);

}  // namespace orvctl
