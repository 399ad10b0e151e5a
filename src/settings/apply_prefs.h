// Sending a settings request to the daemon and telling the user what the
// daemon now does. Used by `set`, `up` and `login`.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>

#include "core/context.h"
#include "core/error.h"
#include "rpc/daemon_client.h"

namespace orv::settings {

// The limit for the exit-node lookup and SetPrefs together.
inline constexpr auto kApplyPrefsLimit = std::chrono::seconds(15);

// Nothing without a request; otherwise resolveExitNode then applyPrefs under
// one 15-second limit derived from ctx.
orv::Status applyPrefsIfAny(const orv::Context& ctx, rpc::DaemonServiceClient& client,
                            std::optional<orv::daemon::v1::lite::SetPrefsRequest> request,
                            std::ostream& out);

// Replaces a host name in exit_node_id by the stable_id of the first peer
// (not this node) with exactly that host name that offers itself as exit
// node. No call when exit_node_id is absent or empty.
orv::Status resolveExitNode(const orv::Context& ctx, rpc::DaemonServiceClient& client,
                            orv::daemon::v1::lite::SetPrefsRequest& request);

// Calls SetPrefs and prints one summary line per setting the request
// carried, from the values the daemon reports back.
orv::Status applyPrefs(const orv::Context& ctx, rpc::DaemonServiceClient& client,
                       const orv::daemon::v1::lite::SetPrefsRequest& request, std::ostream& out);

}  // namespace orv::settings
