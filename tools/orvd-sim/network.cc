/*
 * Builds the peer list of the simulated network in one of three ways: from a fixed demo table,
 * from a count that seeds computed peers, or from a JSON file. Each list starts with this node's
 * own entry, because the simulator reads it with front(). The two built-in lists take that entry
 * from selfPeer(), and the file loader borrows it when the file marks no peer as self. The current
 * time is passed in, and of the built-in peers' fields just the last-seen stamps depend on it.
 */
#include "network.h"

#include <fmt/core.h>
#include <google/protobuf/util/json_util.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/syserr.h"

namespace sim {

namespace pb = orv::daemon::v1;

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using Time = std::chrono::system_clock::time_point;

// Rows are filled in member order, so a new member belongs at the end, with a default. A row may
// stop after stableId and then has no exit option, no routes and no last-seen data.
struct PeerSpec {
  const char* host;
  const char* os;
  bool online;
  std::vector<std::string> addrs;
  const char* login;
  const char* display;
  const char* stableId;
  bool exitOption = false;
  std::vector<std::string> routes = {};
  minutes seenAgo{0};  // offline peers only
  // Zone in which last_seen is written; 120 gives a stamp ending in "+02:00".
  int offsetMinutes = 0;
};

// is_self stays unset here, since selfPeer() alone makes this node's entry.
pb::Peer makePeer(const PeerSpec& s, Time now) {
  pb::Peer p;
  p.set_host_name(s.host);
  p.set_os(s.os);
  p.set_online(s.online);
  for (const auto& a : s.addrs) p.add_addrs(a);
  p.set_user_login_name(s.login);
  p.set_display_name(s.display);
  p.set_stable_id(s.stableId);
  p.set_dns_name(fmt::format("{}.{}.", s.host, kDomain));
  p.set_exit_node_option(s.exitOption);
  for (const auto& r : s.routes) p.add_primary_routes(r);
  // An online peer leaves last_seen empty, whatever seenAgo holds.
  if (!s.online) p.set_last_seen(rfc3339(now - s.seenAgo, s.offsetMinutes));
  return p;
}

// Online is not set here: the simulator fills it in from its own state with each status, and takes
// just the starting host name from this entry.
pb::Peer selfPeer() {
  pb::Peer self;
  self.set_host_name("devbox");
  self.set_os("linux");
  self.set_is_self(true);
  self.add_addrs("100.101.102.103");
  self.add_addrs("fd10:7a3e:4c21::1");
  self.set_user_login_name("demo@example.com");
  self.set_display_name("Demo User");
  self.set_stable_id("nSELF7DEVBOX");
  self.set_dns_name(fmt::format("devbox.{}.", kDomain));
  return self;
}

// A small deterministic mixer for synthetic data.
uint64_t mix(uint64_t x) {
  // The addition comes first because zero would pass unchanged through the xor and multiply steps.
  // The shifts bring high bits down, as multiplication carries bits upward only. Unsigned overflow
  // wraps, and the mixing relies on it.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

std::string rfc3339(Time t, int offsetMinutes) {
  // The instant is moved by the offset and then split as UTC, which yields the wall clock of that
  // zone: 12:00Z with 120 prints as 14:00:00+02:00.
  std::time_t secs = std::chrono::system_clock::to_time_t(t) + offsetMinutes * 60;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  std::string zone = "Z";
  if (offsetMinutes != 0) {
    // The sign is printed apart from the digits, so -90 becomes 90 and reads "-01:30".
    int m = std::abs(offsetMinutes);
    zone = fmt::format("{}{:02}:{:02}", offsetMinutes < 0 ? '-' : '+', m / 60, m % 60);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
}

Peers demoPeers(Time now) {
  const PeerSpec specs[] = {
      {"build-01",
       "linux",
       true,
       {"100.64.0.11", "fd10:7a3e:4c21::b"},
       "ci@example.com",
       "CI Bot",
       "nBLD01CNTRL",
       true},
      {"nas",
       "linux",
       true,
       {"100.64.0.20", "fd10:7a3e:4c21::14"},
       "demo@example.com",
       "Demo User",
       "nNAS20CNTRL",
       false,
       {"10.20.0.0/16", "192.168.10.0/24"}},
      {"alice-mbp",
       "macOS",
       true,
       {"100.64.0.5", "fd10:7a3e:4c21::5"},
       "alice@example.com",
       "Alice Martin",
       "nALICE5CNTRL"},
      {"kaihatsu-pc",
       "windows",
       true,
       {"100.64.0.42", "fd10:7a3e:4c21::2a"},
       "dev-team@example.com",
       "開発チーム",
       "nKAIH42CNTRL"},
      {"v6-sensor", "linux", true, {"fd10:7a3e:4c21::60"}, "demo@example.com", "", "nSENS60CNTRL"},
      {"office-printer", "linux", true, {}, "facilities@example.com", "Facilities", "nPRINTCNTRL"},
      {"exit-ams",
       "linux",
       true,
       {"100.64.0.31", "fd10:7a3e:4c21::1f"},
       "ops@example.com",
       "Ops",
       "nEXAMS31CNTRL",
       true},
      {"exit-fra",
       "linux",
       false,
       {"100.64.0.30", "fd10:7a3e:4c21::1e"},
       "ops@example.com",
       "Ops",
       "nEXFRA30CNTRL",
       true,
       {},
       hours(49),
       120},
      {"old-laptop",
       "windows",
       false,
       {"100.64.0.77"},
       "bob@example.com",
       "Bob Jones",
       "nOLD77CNTRL",
       false,
       {},
       minutes(185)},
  };
  // This node must come first; the order of the others is that of the table.
  Peers peers{selfPeer()};
  for (const auto& s : specs) peers.push_back(makePeer(s, now));
  return peers;
}

// Each field follows from the index or its hash, so a larger count extends a smaller one without
// changing the peers they share. Just the last-seen times move with `now`.
Peers syntheticPeers(long count, Time now) {
  // The moduli below (8, 5 and 6) are the lengths of these three arrays and must change with them.
  static const char* const kinds[] = {"web",  "db",    "laptop", "build",
                                      "edge", "cache", "phone",  "desk"};
  static const char* const oses[] = {"linux", "windows", "macOS", "iOS", "android"};
  static const char* const users[][2] = {
      {"alice@example.com", "Alice Martin"},
      {"bob@example.com", "Bob Jones"},
      {"carol@example.com", "Carol Díaz"},
      {"dev-team@example.com", "開発チーム"},
      {"ops@example.com", ""},
      {"ci@example.com", "CI Bot"},
  };
  Peers peers{selfPeer()};
  // One extra place for this node. The count must not be negative; the command line accepts none
  // below zero.
  peers.reserve(static_cast<size_t>(count) + 1);
  for (long i = 1; i <= count; ++i) {
    // One hash serves all choices: each field takes other bits of it, so that kind, system, user
    // and online state vary separately.
    uint64_t h = mix(static_cast<uint64_t>(i));
    pb::Peer p;
    std::string host = fmt::format("{}-{:05}", kinds[h % 8], i);
    p.set_host_name(host);
    p.set_dns_name(fmt::format("{}.{}.", host, kDomain));
    p.set_os(oses[(h >> 8) % 5]);
    bool online = (h >> 16) % 4 != 0;
    p.set_online(online);
    // 100.64.0.0/10 holds about four million addresses.
    uint32_t n = static_cast<uint32_t>(i) + 256;
    p.add_addrs(fmt::format("100.{}.{}.{}", 64 + ((n >> 16) & 63), (n >> 8) & 255, n & 255));
    if ((h >> 20) % 3 != 0) p.add_addrs(fmt::format("fd10:7a3e:4c21::{:x}", n));
    const auto& user = users[(h >> 24) % 6];
    p.set_user_login_name(user[0]);
    p.set_display_name(user[1]);
    p.set_stable_id(fmt::format("n{:010X}CNTRL", h & 0xFFFFFFFFFFull));
    if (i % 50 == 0) p.set_exit_node_option(true);
    if (i % 100 == 7) p.add_primary_routes(fmt::format("10.{}.{}.0/24", (i / 256) % 256, i % 256));
    // The draw is 0 to 43199 minutes, just under 30 days. The extra 30 seconds keep a draw of 0
    // from reading as seen right now.
    if (!online)
      p.set_last_seen(rfc3339(now - minutes(static_cast<long>((h >> 32) % (60 * 24 * 30))) -
                              std::chrono::seconds(30)));
    peers.push_back(std::move(p));
  }
  return peers;
}

orv::Result<Peers> loadPeersFile(const std::string& path, Time now) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return orv::fail(orv::pathError("open", path, errno));
  std::stringstream buf;
  buf << in.rdbuf();
  std::string text = buf.str();
  auto start = text.find_first_not_of(" \t\r\n");
  // An empty or blank file fails here too. Without the bracket test a file holding just null would
  // pass, since the JSON mapping reads null as an empty field.
  if (start == std::string::npos || text[start] != '[') {
    return orv::failf("peers file {}: expected a JSON array of peer objects", path);
  }
  // The array becomes the peers field of a status message, so the protocol's
  // own JSON mapping reads each entry.
  pb::GetStatusResponse wrapper;
  google::protobuf::util::JsonParseOptions options;
  // A misspelt field name becomes an error instead of being dropped.
  options.ignore_unknown_fields = false;
  auto status =
      google::protobuf::util::JsonStringToMessage("{\"peers\":" + text + "}", &wrapper, options);
  if (!status.ok()) {
    return orv::failf("peers file {}: {}", path, std::string(status.message()));
  }
  Peers peers;
  int selves = 0;
  for (const auto& p : wrapper.peers()) selves += p.is_self() ? 1 : 0;
  if (selves > 1) return orv::failf("peers file {}: more than one peer has is_self", path);
  if (selves == 0) peers.push_back(demoPeers(now).front());
  for (const auto& p : wrapper.peers()) {
    if (p.is_self()) {
      // The self entry goes to the front wherever the file has it; the others keep their order.
      peers.insert(peers.begin(), p);
    } else {
      peers.push_back(p);
    }
  }
  return peers;
}

}  // namespace sim
