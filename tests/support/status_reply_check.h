// Whether the status reply's own reader reads `bytes` exactly as the
// generated parser does: the same inputs refused, the same values read.
// Shared by the differential fuzz target and the unit tests.
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rpc/status_reply.h"

namespace status_reply_check {

inline bool samePeer(const orv::rpc::PeerView& a, const orv::daemon::v1::lite::Peer& b) {
  auto sameList = [](std::span<const std::string_view> views, const auto& texts) {
    return std::equal(views.begin(), views.end(), texts.begin(), texts.end());
  };
  return a.host_name() == b.host_name() && a.os() == b.os() && a.online() == b.online() &&
         sameList(a.addrs(), b.addrs()) && a.is_self() == b.is_self() &&
         a.user_login_name() == b.user_login_name() && a.last_seen() == b.last_seen() &&
         a.exit_node_option() == b.exit_node_option() && a.exit_node() == b.exit_node() &&
         sameList(a.primary_routes(), b.primary_routes()) && a.stable_id() == b.stable_id() &&
         a.dns_name() == b.dns_name() && a.display_name() == b.display_name();
}

// An empty text when both read alike, else what differs.
inline std::string difference(std::string_view bytes) {
  orv::daemon::v1::lite::GetStatusResponse generated;
  const bool parsed = generated.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
  auto wire = orv::rpc::decodeStatus(std::string(bytes));
  if (parsed != (wire != nullptr)) {
    return parsed ? "refused what the generated parser reads"
                  : "read what the generated parser refuses";
  }
  if (!parsed) return "";
  if (wire->peers.size() != static_cast<size_t>(generated.peers_size())) return "peer count";
  for (int i = 0; i < generated.peers_size(); ++i) {
    if (!samePeer(wire->peers[static_cast<size_t>(i)], generated.peers(i))) {
      return "peer " + std::to_string(i);
    }
  }
  generated.clear_peers();
  if (generated.SerializeAsString() != wire->head.SerializeAsString()) return "other fields";
  return "";
}

}  // namespace status_reply_check
