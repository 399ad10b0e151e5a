// Peer-table helpers on arbitrary daemon data: last-seen texts of any shape,
// and address lists in any order and form. The first input line is the
// last-seen text, the others are addresses.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/rfc3339.h"
#include "status/peers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t nl = in.find('\n');
  const std::string_view lastSeen = in.substr(0, nl);

  const auto now = orv::status::WallClock::time_point{} + std::chrono::hours(24 * 365 * 56);
  const std::string suffix = orv::status::lastSeenSuffix(lastSeen, now);
  if (!suffix.empty() && suffix.find("last seen") == std::string::npos) std::abort();
  (void)orv::parseRfc3339(lastSeen);

  orv::daemon::v1::lite::Peer peer;
  if (nl != std::string_view::npos) {
    std::string_view rest = in.substr(nl + 1);
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      peer.add_addrs(std::string(rest.substr(0, end)));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  // The peers as the daemon sends them, read back from their bytes: three
  // copies of the one above with the text as host name and last-seen time.
  orv::daemon::v1::lite::GetStatusResponse reply;
  for (int i = 0; i < 3; ++i) {
    auto* p = reply.add_peers();
    *p = peer;
    p->set_host_name(std::string(lastSeen));
    p->set_online(i == 1);
    p->set_last_seen(std::string(lastSeen));
  }
  auto read = orv::rpc::decodeStatus(reply.SerializeAsString());
  if (!read) std::abort();

  // The sort key is the first address, and only the first.
  const orv::IpAddr addr = orv::status::firstAddr(read->peers.at(0));
  if (peer.addrs().empty() ? !addr.empty() : addr != orv::parseAddr(peer.addrs(0))) std::abort();

  // The table over such peers: rows of cleaned text, never a crash.
  const orv::status::Table table = orv::status::peerTable(read->peers, true, now);
  if (table.rows() != 3) std::abort();
  table.forEachLine([](std::string_view row) {
    if (row.find('\n') != std::string_view::npos || row.find('\x1b') != std::string_view::npos) {
      std::abort();
    }
  });
  return 0;
}
