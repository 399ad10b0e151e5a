// The simulated network: this node and its peers.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/error.h"
#include "orv/daemon/v1/daemon.pb.h"

namespace sim {

inline constexpr const char* kDomain = "demo.orv.example";

// RFC 3339 text of a time, in UTC ("Z") or with the given offset.
std::string rfc3339(std::chrono::system_clock::time_point t, int offsetMinutes = 0);

// The peers of a network; the first entry is this node (is_self).
using Peers = std::vector<orv::daemon::v1::Peer>;

// A small demo network: IPv4 and IPv6 peers, an address-less printer, a wide
// display name, offline peers, exit nodes and a subnet router.
Peers demoPeers(std::chrono::system_clock::time_point now);

// `count` synthetic peers after this node, the same for the same count.
Peers syntheticPeers(long count, std::chrono::system_clock::time_point now);

// A JSON array of Peer objects (proto or lowerCamelCase field names). When
// no entry has is_self, the demo network's self entry is put first.
orv::Result<Peers> loadPeersFile(const std::string& path,
                                 std::chrono::system_clock::time_point now);

}  // namespace sim
