// The peer table of the status report: which peers are listed, in which
// order, and how their cells line up as columns on a terminal.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/addr.h"
#include "rpc/status_reply.h"
#include "status/table.h"

namespace orv::status {

// The peers of a reply, as views into the bytes it arrived in.
using Peers = std::vector<rpc::PeerView>;
using WallClock = std::chrono::system_clock;

// The peer's first address, parsed, the key the table is sorted by; later
// addresses are never tried. The zone views into the peer.
orv::IpAddr firstAddr(const rpc::PeerView& peer);

// " (last seen 5m ago)", " (last seen 3h ago)", " (last seen 2d ago)", or ""
// for an empty or unreadable time. Anything under a minute, or in the
// future, counts as one minute.
std::string lastSeenSuffix(std::string_view lastSeen, WallClock::time_point now = WallClock::now());

// "5m ago", "3h ago" or "2d ago" appended to `out`, counted as
// lastSeenSuffix counts; false, and nothing appended, for an empty or
// unreadable time.
bool appendLastSeenAgo(std::string& out, std::string_view lastSeen,
                       WallClock::time_point now = WallClock::now());

// The display name, else the login name.
std::string_view peerOwner(const rpc::PeerView& peer);

// The peers the table lists, in its order: the self peer never, offline
// peers only with `all`, sorted by first address (ties in the daemon's
// order). The pointers are into `peers`.
std::vector<const rpc::PeerView*> listedPeers(const Peers& peers, bool all);

// The peer table: the self peer never, offline peers only with `all`,
// sorted by first address; the long layout (`all`) adds the login name
// before the OS and says "offline" with the last-seen time. The peers may
// go before its lines are written; `source`, the reply's bytes the peers
// view, may not: cells clean as they stand there are not copied. Without
// it, the table holds cleaned copies of all its cells.
Table peerTable(const Peers& peers, bool all, WallClock::time_point now = WallClock::now(),
                std::string_view source = {});

}  // namespace orv::status
