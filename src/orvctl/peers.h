// The peer table of the status report: which peers are listed, in which
// order, and how their cells line up as columns on a terminal.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rpc/daemon_client.h"

namespace orvctl {

namespace pb = orv::rpc::pb;
using Peers = google::protobuf::RepeatedPtrField<pb::Peer>;
using WallClock = std::chrono::system_clock;

// An IP address as the peer table orders it: the empty value first, then
// IPv4 by value, then IPv6 by its 128 bits, without zone before any zone,
// zones in byte order. The member order below is that order.
struct IpAddr {
  enum class Family : uint8_t { None, V4, V6 };
  Family family = Family::None;
  uint64_t hi = 0;   // IPv6: the first 64 bits
  uint64_t lo = 0;   // IPv6: the last 64 bits; IPv4: the address
  std::string zone;  // IPv6 only; never empty when present

  bool empty() const { return family == Family::None; }
  // Dotted decimal, or the canonical IPv6 form with "%zone"; "" when empty.
  std::string str() const;

  friend std::strong_ordering operator<=>(const IpAddr&, const IpAddr&) = default;
  friend bool operator==(const IpAddr&, const IpAddr&) = default;
};

// A plain address: IPv4 in dotted decimal (four parts, no leading zeros) or
// IPv6 in any standard form, with an optional non-empty "%zone". Anything
// else (prefix lengths, ports, spaces) gives the empty value.
IpAddr parseAddr(std::string_view text);

// The peer's first address, parsed; later addresses are never tried.
IpAddr firstAddr(const pb::Peer& peer);

// A point in time from an RFC 3339 date-time.
struct Timestamp {
  int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  int32_t nanos = 0;    // 0..999,999,999
};

// Strict RFC 3339: "YYYY-MM-DDTHH:MM:SS", an optional fraction of one or
// more digits, then "Z" or "+HH:MM"/"-HH:MM". Upper-case T and Z only; the
// date must exist; a leap second (:60) is refused.
std::optional<Timestamp> parseRfc3339(std::string_view text);

// " (last seen 5m ago)", " (last seen 3h ago)", " (last seen 2d ago)", or ""
// for an empty or unreadable time. Anything under a minute, or in the
// future, counts as one minute.
std::string lastSeenSuffix(std::string_view lastSeen, WallClock::time_point now = WallClock::now());

std::string first(const google::protobuf::RepeatedPtrField<std::string>& list);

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

// Joins each row's cells with two spaces, padding every cell but the last to
// its column's display width.
std::vector<std::string> formatRows(const std::vector<std::vector<std::string>>& rows);

}  // namespace orvctl
