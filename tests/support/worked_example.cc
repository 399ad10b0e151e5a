/*
 * Builds a fixed status reply whose peers and preferences cover varied cases: an own entry, a peer
 * without addresses, an offline peer, and routes both advertised and primary. Only the offline
 * peer's last-seen time depends on the caller's clock, so passing a fixed time gives the same
 * reply on each call.
 */
#include "support/worked_example.h"

#include <ctime>

namespace testing_support {

namespace pb = orv::daemon::v1;

std::string rfc3339(std::chrono::system_clock::time_point t) {
  // floor rounds towards the earlier second even before the epoch: 1.9 s gives 1 and -0.5 s gives
  // -1.
  auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  // The time is broken down in UTC, which the literal Z in the format promises.
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

pb::Peer* addPeer(pb::GetStatusResponse& r, const std::string& dns,
                  const std::vector<std::string>& addrs, const std::string& display,
                  const std::string& login, const std::string& os, bool online) {
  auto* p = r.add_peers();
  p->set_dns_name(dns);
  // "me.example.net." yields "me"; a name without a dot is kept whole, since find then returns
  // npos.
  p->set_host_name(dns.substr(0, dns.find('.')));
  for (const auto& a : addrs) p->add_addrs(a);
  p->set_display_name(display);
  p->set_user_login_name(login);
  p->set_os(os);
  p->set_online(online);
  // The pointer refers to an entry owned by r and must not be deleted or outlive it.
  return p;
}

pb::GetStatusResponse workedExample(std::chrono::system_clock::time_point now) {
  pb::GetStatusResponse r;
  r.set_version("1.1.10");
  r.set_state("Running");
  r.set_self_ip("100.64.0.1");
  r.set_hostname("not-shown");
  r.set_login_name("me@example.com");
  addPeer(r, "workstation-2.", {"100.64.0.12", "fd7a:115c:a1e0::c"}, "開発", "dev", "windows",
          true);
  auto* self = addPeer(r, "me.example.net.", {"100.64.0.1"}, "", "me", "linux", true);
  self->set_is_self(true);
  self->set_exit_node_option(true);
  self->add_primary_routes("192.168.0.0/24");
  addPeer(r, "db.", {"100.64.0.7"}, "", "ops", "linux", true)->set_exit_node_option(true);
  addPeer(r, "printer.", {}, "", "ops", "linux", true);
  auto* nas = addPeer(r, "nas.", {"100.64.0.9"}, "", "ops", "linux", false);
  // With now at 12:00:00 this gives 08:59:00 on the same day.
  nas->set_last_seen(rfc3339(now - std::chrono::hours(3) - std::chrono::minutes(1)));
  nas->set_exit_node_option(true);
  nas->add_primary_routes("10.2.0.0/16");
  nas->add_primary_routes("10.3.0.0/16");
  auto* prefs = r.mutable_prefs();
  prefs->set_dns_mode("auto");
  prefs->add_advertise_routes("10.1.0.0/24");
  prefs->add_advertise_routes("10.0.0.0/24");
  prefs->add_primary_routes("10.0.0.0/24");
  prefs->set_accept_routes(true);
  prefs->set_advertise_exit_node(true);
  prefs->set_exit_node_id("nid-1");
  prefs->set_exit_node_host_name("exit-1");
  auto* fwd = prefs->add_port_forwards();
  fwd->set_listen_addr("0.0.0.0:8080");
  fwd->set_target_addr("100.64.0.7:80");
  fwd = prefs->add_port_forwards();
  fwd->set_target_addr("100.64.0.9:22");
  return r;
}

}  // namespace testing_support
