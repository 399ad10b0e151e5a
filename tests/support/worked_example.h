// The example network of the status report's documentation, as the daemon
// sends it: the self peer and four others, and settings that fill every
// section of the report. The status command's tests and the peer table's
// both check their output against it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "orv/daemon/v1/daemon.pb.h"

namespace testing_support {

// The offline peer was last seen 3 h 1 min before `now`.
orv::daemon::v1::GetStatusResponse workedExample(
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// A time as the daemon writes it: "2024-03-10T09:00:00Z".
std::string rfc3339(std::chrono::system_clock::time_point t);

// Adds a peer named by its DNS name; its host name is the first label.
orv::daemon::v1::Peer* addPeer(orv::daemon::v1::GetStatusResponse& r, const std::string& dns,
                               const std::vector<std::string>& addrs, const std::string& display,
                               const std::string& login, const std::string& os, bool online);

}  // namespace testing_support
