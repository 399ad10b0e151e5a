#include "orvctl/login_qr.h"

#include "core/text.h"
#include "term/qr.h"

namespace orvctl {

std::string signInCode(const orv::signin::deviceCodeResponse& resp,
                       const orv::term::Terminal& terminal) {
  const auto address = orv::signin::addressToScan(resp);
  // Cleaned as the prompt's URL line is: the code carries nothing that the
  // text would not show.
  auto drawing = orv::term::drawQr(orv::cleanForTerminal(address.url), terminal);
  std::string lines = std::move(drawing.text);
  if (drawing.drawn && address.complete) {
    lines += "Scan the code to open the address with the code filled in.\n";
  }
  return lines + "\n";
}

}  // namespace orvctl
