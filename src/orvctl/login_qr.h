// The QR code of `login --qr`: the sign-in address drawn for a phone's camera
// between the prompt's detail lines and the rest of the prompt.
#pragma once

#include <string>

#include "signin/device_auth.h"
#include "term/spinner.h"

namespace orvctl {

// The lines that show the sign-in address of `resp` as a QR code on
// `terminal`, followed by an empty line: the code (the address with the
// user code in it when the controller sent an acceptable one, and then a
// line saying so), or the one line telling why no code is shown.
std::string signInCode(const orv::signin::deviceCodeResponse& resp,
                       const orv::term::Terminal& terminal);

}  // namespace orvctl
