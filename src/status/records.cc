#include "status/records.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "core/block.h"
#include "core/text.h"
#include "encode/json.h"
#include "encode/yaml.h"

namespace orv::status {

using rpc::PeerView;

namespace {

// A daemon text as the document shows it: printable ASCII, the usual text,
// is clean as it stands; anything else is cleaned into `scratch`. Most
// texts are shorter than a block, and a byte at a time is quicker there.
std::string_view cleaned(std::string_view raw, std::string& scratch) {
  namespace block = orv::block;
  auto unusual = [](unsigned char b) { return b < 0x20 || b >= 0x7F; };
  const bool plain = raw.size() < block::kSize
                         ? std::none_of(raw.begin(), raw.end(), [&](char c) { return unusual(c); })
                         : block::skipPlain(raw, 0, [](block::Bytes b) {
                             return (b < 0x20) | (b >= 0x7F);
                           }) == raw.size();
  if (plain) return raw;
  scratch.clear();
  orv::appendSanitized(scratch, raw);
  return scratch;
}

// The records' own keys need no escape: the JSON writer takes them as they
// are.
void putKey(orv::encode::JsonWriter& w, std::string_view key) { w.plainKey(key); }
void putKey(orv::encode::YamlWriter& w, std::string_view key) { w.key(key); }

template <typename Writer>
void writeRecords(const PeerRecords& records, Writer& w, const std::function<void()>& piece) {
  std::string scratch;  // one buffer for every text that needs cleaning
  auto text = [&](std::string_view key, std::string_view raw) {
    if (raw.empty()) return;
    putKey(w, key);
    w.text(cleaned(raw, scratch));
  };
  auto list = [&](std::string_view key, std::span<const std::string_view> items) {
    if (items.empty()) return;
    putKey(w, key);
    w.beginList();
    for (auto item : items) w.text(cleaned(item, scratch));
    w.end();
  };
  auto boolean = [&](std::string_view key, bool value) {
    putKey(w, key);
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
