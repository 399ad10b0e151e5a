#include "settings/apply_prefs.h"

#include <fmt/core.h>

#include <ostream>

#include "core/quote.h"
#include "core/text.h"

namespace orv::settings {

namespace lite = orv::daemon::v1::lite;
namespace methods = orv::rpc::methods;

orv::Status applyPrefsIfAny(const orv::Context& ctx, rpc::DaemonServiceClient& client,
                            std::optional<lite::SetPrefsRequest> request, std::ostream& out) {
  if (!request) return {};
  // The status lookup and SetPrefs share this one context: if the lookup takes 6 of the 15
  // seconds, 9 remain for SetPrefs.
  auto limited = ctx.withTimeout(kApplyPrefsLimit);
  if (auto st = resolveExitNode(limited, client, *request); !st) return st;
  return applyPrefs(limited, client, *request, out);
}

orv::Status resolveExitNode(const orv::Context& ctx, rpc::DaemonServiceClient& client,
                            lite::SetPrefsRequest& request) {
  // A present but empty ID is the order to stop using an exit node, so it goes through untouched
  // and needs no lookup.
  if (!request.has_exit_node_id() || request.exit_node_id().empty()) return {};
  const std::string host = request.exit_node_id();

  lite::GetStatusResponse status;
  if (auto st =
          orv::rpc::unaryCall(ctx, client, methods::GetStatus, lite::GetStatusRequest(), &status);
      !st) {
    return orv::wrapErr(fmt::format("failed to resolve exit node {}", orv::quote(host)),
                        st.error());
  }
  // An empty identifier would order the daemon to use no exit node at all,
  // the opposite of the request: a peer without one is passed over, and if
  // no other one fits, the resolution fails.
  bool withoutId = false;
  for (const auto& peer : status.peers()) {
    if (peer.is_self()) continue;
    if (peer.host_name() == host && peer.exit_node_option()) {
      // The first fitting peer with an ID ends the search. With two exit nodes named gw, the first
      // lacking an ID and the second having n7, withoutId is set, the loop goes on and n7 is sent.
      if (peer.stable_id().empty()) {
        withoutId = true;
        continue;
      }
      request.set_exit_node_id(peer.stable_id());
      return {};
    }
  }
  if (withoutId) {
    return orv::failf("failed to resolve exit node {}: the daemon reports no stable ID for it",
                      orv::quote(host));
  }
  return orv::failf("exit node {} not found; use 'orvctl status' to see available exit nodes",
                    orv::quote(host));
}

orv::Status applyPrefs(const orv::Context& ctx, rpc::DaemonServiceClient& client,
                       const lite::SetPrefsRequest& request, std::ostream& out) {
  lite::SetPrefsResponse resp;
  if (auto st = orv::rpc::unaryCall(ctx, client, methods::SetPrefs, request, &resp); !st) {
    return st;
  }

  // Daemon texts reach the terminal cleaned of control characters and
  // bidirectional controls.
  auto clean = [](const std::string& s) { return orv::cleanForTerminal(s); };
  std::string lines;
  if (request.has_advertise_routes()) {
    if (resp.advertise_routes().empty()) {
      lines += "Subnet router: not advertising any routes.\n";
    } else {
      std::string routes;
      for (const auto& r : resp.advertise_routes()) {
        if (!routes.empty()) routes += ", ";
        routes += clean(r);
      }
      lines += fmt::format("Subnet router: advertising {} (requires approval on the controller).\n",
                           routes);
    }
  }
  if (request.has_accept_routes()) {
    lines += resp.accept_routes() ? "Accepting subnet routes from other nodes: enabled.\n"
                                  : "Accepting subnet routes from other nodes: disabled.\n";
  }
  if (request.has_advertise_exit_node()) {
    lines += resp.advertise_exit_node()
                 ? "Exit node: advertising (requires approval on the controller).\n"
                 : "Exit node: not advertising.\n";
  }
  if (request.has_exit_node_id()) {
    lines += resp.exit_node_id().empty()
                 ? std::string("Exit node: none.\n")
                 : fmt::format("Using exit node: {}\n", clean(resp.exit_node_id()));
  }
  if (request.has_dns_mode()) lines += fmt::format("DNS mode: {}\n", clean(resp.dns_mode()));
  if (request.has_port_forwards()) {
    if (resp.port_forwards().empty()) {
      lines += "Port forwarding: no rules.\n";
    } else {
      for (const auto& rule : resp.port_forwards()) {
        lines += fmt::format("Port forwarding: {} -> {}\n", clean(rule.listen_addr()),
                             clean(rule.target_addr()));
      }
    }
  }
  if (request.has_hostname()) lines += fmt::format("Hostname: {}\n", clean(resp.hostname()));
  out << lines << std::flush;
  return {};
}

}  // namespace orv::settings
