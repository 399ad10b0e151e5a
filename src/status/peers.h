// The peer table of the status report: which peers are listed, in which
// order, and how their cells line up as columns on a terminal.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/addr.h"
#include "rpc/status_wire.h"
#include "status/table.h"

namespace orvctl {

namespace pb = orv::rpc::pb;
using orv::rpc::PeerView;
// The peers of a reply, as views into the bytes it arrived in.
using Peers = std::vector<PeerView>;

// Views of parsed peers (which must outlive them).
Peers viewsOf(const google::protobuf::RepeatedPtrField<pb::Peer>& peers);
using WallClock = std::chrono::system_clock;

// The peer's first address, parsed, the key the table is sorted by; later
// addresses are never tried. The zone views into the peer.
orv::IpAddr firstAddr(const PeerView& peer);

// " (last seen 5m ago)", " (last seen 3h ago)", " (last seen 2d ago)", or ""
// for an empty or unreadable time. Anything under a minute, or in the
// future, counts as one minute.
std::string lastSeenSuffix(std::string_view lastSeen, WallClock::time_point now = WallClock::now());

// The display name, else the login name.
std::string_view peerOwner(const PeerView& peer);

// The peer table: the self peer never, offline peers only with `all`,
// sorted by first address. It holds copies of the cells it shows, so the
// peers may go before its lines are made.
Table peerTable(const Peers& peers, bool all, WallClock::time_point now = WallClock::now());

// The rows of the peer table, columns aligned.
std::vector<std::string> peerLines(const Peers& peers, bool all,
                                   WallClock::time_point now = WallClock::now());

// Rows for already selected and ordered peers: address, name, owner, OS,
// "online".
std::vector<std::string> peerLinesCompact(const std::vector<const PeerView*>& peers);
// The same with the login name before the OS and "online" or "offline" with
// the last-seen suffix.
std::vector<std::string> peerLinesAll(const std::vector<const PeerView*>& peers,
                                      WallClock::time_point now = WallClock::now());

}  // namespace orvctl
