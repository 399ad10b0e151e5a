// The controller's replies decoded from arbitrary bodies: every decode ends
// in a value or an error, and the prompt built from a decoded reply is one
// JSON object (which a strict parser reads back) or cleaned text, with its
// QR code too. The address for a phone is the one the text shows, or a URL
// of printable ASCII.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "orvctl/login.h"
#include "signin/device_auth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)orv::signin::decodeDeviceTokenResponse(body);
  (void)orv::signin::decodeDeviceTokenError(body);
  auto code = orv::signin::decodeDeviceCodeResponse(body);
  if (!code) return 0;

  std::ostringstream json;
  // Writing to a string stream never fails.
  if (!orvctl::loginOutput(json, true).emitVerification(*code, "host", "linux")) std::abort();
  auto doc = nlohmann::json::parse(json.str(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) std::abort();

  std::ostringstream text;
  if (!orvctl::loginOutput(text, false).emitVerification(*code, "host", "linux")) std::abort();
  if (text.str().find('\x1b') != std::string::npos) std::abort();

  const auto scan = orv::signin::addressToScan(*code);
  if (!scan.complete && scan.url != code->VerificationURI) std::abort();
  for (char c : scan.complete ? scan.url : std::string()) {
    if (c <= ' ' || c >= 0x7f) std::abort();
  }
  std::ostringstream withCode;
  orvctl::loginOutput qr(withCode, false);
  qr.showQrCode(true);
  if (!qr.emitVerification(*code, "host", "linux")) std::abort();
  if (withCode.str().find('\x1b') != std::string::npos) std::abort();
  return 0;
}
