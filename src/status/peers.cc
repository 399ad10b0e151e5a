#include "status/peers.h"

#include <fmt/core.h>

#include <algorithm>
#include <iterator>
#include <span>

#include "core/rfc3339.h"
#include "core/text.h"
#include "status/table.h"

namespace orv::status {

using rpc::PeerView;

bool appendLastSeenAgo(std::string& out, std::string_view lastSeen, WallClock::time_point now) {
  if (lastSeen.empty()) return false;
  auto t = orv::parseRfc3339(lastSeen);
  if (!t) return false;
  auto sinceEpoch = now.time_since_epoch();
  auto nowSeconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  auto nowNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - nowSeconds);
  // Whole seconds elapsed, rounded down, without leaving 64 bits for any
  // year from 0000 to 9999.
  int64_t elapsed = nowSeconds.count() - t->seconds - (nowNanos.count() < t->nanos ? 1 : 0);
  if (elapsed < 60) elapsed = 60;
  auto to = std::back_inserter(out);
  if (elapsed < 3600) {
    fmt::format_to(to, "{}m ago", elapsed / 60);
  } else if (elapsed < 86400) {
    fmt::format_to(to, "{}h ago", elapsed / 3600);
  } else {
    fmt::format_to(to, "{}d ago", elapsed / 86400);
  }
  return true;
}

namespace {

void appendLastSeenSuffix(std::string& out, std::string_view lastSeen, WallClock::time_point now) {
  const size_t mark = out.size();
  out.append(" (last seen ");
  if (!appendLastSeenAgo(out, lastSeen, now)) {
    out.resize(mark);
    return;
  }
  out.push_back(')');
}

std::string_view firstRef(std::span<const std::string_view> list) {
  return list.empty() ? std::string_view() : list.front();
}

// The status cell of the long layout; "offline" is followed directly by the
// last-seen suffix.
void addStatus(Table& cells, const PeerView& peer, WallClock::time_point now) {
  cells.addWith([&](std::string& text) {
    if (peer.online()) {
      text.append("online");
    } else {
      text.append("offline");
      appendLastSeenSuffix(text, peer.last_seen(), now);
    }
  });
}

// The rows of both layouts: the long one adds the login name before the OS
// and says "offline" with the last-seen time where the short one only lists
// peers that are online.
Table peerRows(const std::vector<const PeerView*>& peers, bool all, WallClock::time_point now,
               std::string_view source) {
  // Room for every cell, should none be found in `source` (only the pages
  // written are taken): cleaning never makes a text longer; the status cell
  // is at most "offline (last seen NNNNNNd ago)".
  size_t textBytes = 0;
  for (const auto* peer : peers) {
    textBytes += firstRef(peer->addrs()).size() + peer->dns_name().size() +
                 peerOwner(*peer).size() + peer->os().size() +
                 (all ? peer->user_login_name().size() + 40 : 6);
  }
  Table cells(peers.size(), all ? 6 : 5, textBytes, source);
  for (const auto* peer : peers) {
    cells.addSanitized(firstRef(peer->addrs()));
    cells.addSanitized(orv::trimDot(peer->dns_name()));
    cells.addSanitized(peerOwner(*peer));
    if (all) cells.addSanitized(peer->user_login_name());
    cells.addSanitized(peer->os());
    if (all) {
      addStatus(cells, *peer, now);
    } else {
      cells.add("online");
    }
    cells.endRow();
  }
  return cells;
}

}  // namespace

orv::IpAddr firstAddr(const PeerView& peer) {
  if (peer.addrs().empty()) return {};
  return orv::parseAddr(peer.addrs().front());
}

std::string lastSeenSuffix(std::string_view lastSeen, WallClock::time_point now) {
  std::string out;
  appendLastSeenSuffix(out, lastSeen, now);
  return out;
}

std::string_view peerOwner(const PeerView& peer) {
  return peer.display_name().empty() ? peer.user_login_name() : peer.display_name();
}

std::vector<const PeerView*> listedPeers(const Peers& peers, bool all) {
  // Keys are parsed once per peer, then sorted: n log n comparisons of
  // ready values. The daemon's index breaks ties so that equal addresses
  // keep a stable, reproducible order.
  struct Keyed {
    orv::IpAddr key;
    int index;
  };
  std::vector<Keyed> selected;
  selected.reserve(static_cast<size_t>(peers.size()));
  for (int i = 0; i < static_cast<int>(peers.size()); ++i) {
    const auto& peer = peers[static_cast<size_t>(i)];
    if (peer.is_self()) continue;
    if (!all && !peer.online()) continue;
    selected.push_back({firstAddr(peer), i});
  }
  std::sort(selected.begin(), selected.end(), [](const Keyed& a, const Keyed& b) {
    auto order = a.key <=> b.key;
    if (order != 0) return order < 0;
    return a.index < b.index;
  });
  std::vector<const PeerView*> ordered;
  ordered.reserve(selected.size());
  for (const auto& k : selected) ordered.push_back(&peers[static_cast<size_t>(k.index)]);
  return ordered;
}

Table peerTable(const Peers& peers, bool all, WallClock::time_point now, std::string_view source) {
  // The keys are gone before the table comes.
  return peerRows(listedPeers(peers, all), all, now, source);
}

}  // namespace orv::status
