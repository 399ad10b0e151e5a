// The peer table of the status report: which peers are listed, in which
// order, and how their cells line up as columns on a terminal.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/addr.h"
#include "rpc/daemon_client.h"

namespace orvctl {

namespace pb = orv::rpc::pb;
using Peers = google::protobuf::RepeatedPtrField<pb::Peer>;
using WallClock = std::chrono::system_clock;

// The peer's first address, parsed, the key the table is sorted by; later
// addresses are never tried. The zone views into the peer.
orv::IpAddr firstAddr(const pb::Peer& peer);

// " (last seen 5m ago)", " (last seen 3h ago)", " (last seen 2d ago)", or ""
// for an empty or unreadable time. Anything under a minute, or in the
// future, counts as one minute.
std::string lastSeenSuffix(std::string_view lastSeen, WallClock::time_point now = WallClock::now());

// The display name, else the login name.
const std::string& peerOwner(const pb::Peer& peer);

// The rows of the peer table: the self peer never, offline peers only with
// `all`, sorted by first address, columns aligned.
std::vector<std::string> peerLines(const Peers& peers, bool all,
                                   WallClock::time_point now = WallClock::now());

// Rows for already selected and ordered peers: address, name, owner, OS,
// "online".
std::vector<std::string> peerLinesCompact(const std::vector<const pb::Peer*>& peers);
// The same with the login name before the OS and "online" or "offline" with
// the last-seen suffix.
std::vector<std::string> peerLinesAll(const std::vector<const pb::Peer*>& peers,
                                      WallClock::time_point now = WallClock::now());

}  // namespace orvctl
