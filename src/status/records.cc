#include "status/records.h"

#include <span>
#include <string>
#include <string_view>

#include "core/text.h"
#include "encode/json.h"
#include "encode/yaml.h"

namespace orv::status {

using rpc::PeerView;

namespace {

template <typename Writer>
void writeRecords(const PeerRecords& records, Writer& w, const std::function<void()>& piece) {
  std::string clean;  // one buffer for every text, cleaned in turn
  auto text = [&](std::string_view key, std::string_view raw) {
    if (raw.empty()) return;
    clean.clear();
    orv::appendSanitized(clean, raw);
    w.key(key);
    w.text(clean);
  };
  auto list = [&](std::string_view key, std::span<const std::string_view> items) {
    if (items.empty()) return;
    w.key(key);
    w.beginList();
    for (auto item : items) {
      clean.clear();
      orv::appendSanitized(clean, item);
      w.text(clean);
    }
    w.end();
  };
  auto boolean = [&](std::string_view key, bool value) {
    w.key(key);
    w.boolean(value);
  };
  std::string ago;
  for (const PeerView* peer : records.peers) {
    w.beginMap();
    list("addresses", peer->addrs());
    text("dns_name", orv::trimDot(peer->dns_name()));
    text("host_name", peer->host_name());
    text("os", peer->os());
    text("user", peer->user_login_name());
    text("display_name", peer->display_name());
    boolean("online", peer->online());
    text("last_seen", peer->last_seen());
    ago.clear();
    appendLastSeenAgo(ago, peer->last_seen(), records.now);
    text("last_seen_ago", ago);
    boolean("exit_node_option", peer->exit_node_option());
    boolean("exit_node", peer->exit_node());
    list("primary_routes", peer->primary_routes());
    text("stable_id", peer->stable_id());
    w.end();
    piece();
  }
}

}  // namespace

PeerRecords peerRecords(const Peers& peers, bool all, WallClock::time_point now) {
  return {listedPeers(peers, all), now, nullptr};
}

void writePeerRecords(const PeerRecords& records, orv::encode::JsonWriter& w,
                      const std::function<void()>& piece) {
  writeRecords(records, w, piece);
}

void writePeerRecords(const PeerRecords& records, orv::encode::YamlWriter& w,
                      const std::function<void()>& piece) {
  writeRecords(records, w, piece);
}

}  // namespace orv::status
