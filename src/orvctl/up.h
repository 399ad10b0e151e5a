// The connect-and-wait step of `orvctl up`.
#pragma once

#include "core/context.h"
#include "core/error.h"
#include "orvctl/client.h"

namespace orvctl {

// Up, "Connecting...", the wait for the state "Running" (all under ctx),
// then the address query under a fresh 3-second limit and the closing line.
orv::Status connectAndWait(const orv::Context& ctx, orv::rpc::DaemonServiceClient& client,
                           std::ostream& out);

}  // namespace orvctl
