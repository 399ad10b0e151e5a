// Sending a settings request to the daemon and telling the user what the
// daemon now does. Used by `set`, `up` and `login`.
#pragma once

#include <chrono>
#include <optional>

#include "core/context.h"
#include "core/error.h"
#include "orv/daemon/v1/daemon.grpc.pb.h"

namespace orvctl {

// The limit for the exit-node lookup and SetPrefs together.
inline constexpr auto kApplyPrefsLimit = std::chrono::seconds(15);

// Nothing without a request; otherwise resolveExitNode then applyPrefs under
// one 15-second limit derived from ctx.
orv::Status applyPrefsIfAny(const orv::Context& ctx,
                            orv::daemon::v1::DaemonService::StubInterface& client,
                            std::optional<orv::daemon::v1::SetPrefsRequest> request);

// Replaces a host name in exit_node_id by the stable_id of the first peer
// (not this node) with exactly that host name that offers itself as exit
// node. No call when exit_node_id is absent or empty.
orv::Status resolveExitNode(const orv::Context& ctx,
                            orv::daemon::v1::DaemonService::StubInterface& client,
                            orv::daemon::v1::SetPrefsRequest& request);

// Calls SetPrefs and prints one summary line per setting the request
// carried, from the values the daemon reports back.
orv::Status applyPrefs(const orv::Context& ctx,
                       orv::daemon::v1::DaemonService::StubInterface& client,
                       const orv::daemon::v1::SetPrefsRequest& request);

}  // namespace orvctl
