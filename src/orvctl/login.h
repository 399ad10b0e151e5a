// Pieces of `orvctl login` that tests reach directly.
#pragma once

#include <string>

#include "core/context.h"
#include "core/error.h"
#include "orvctl/client.h"
#include "orvctl/device_auth.h"

namespace orvctl {

// The controller base URL for a --login-endpoint value: the default host
// when empty, any "https://" then "http://" prefix and trailing "/" removed,
// and "https://" put in front.
std::string resolveLoginEndpoint(std::string value);

// Hands the controller URL and key to the daemon (Configure, 60 s), then
// waits on its event stream under ctx until it reports the sign-in.
orv::Status configureAndWait(const orv::Context& ctx, DaemonServiceClient& client,
                             const std::string& controllerURL, const std::string& authKey,
                             loginOutput& out);

}  // namespace orvctl
