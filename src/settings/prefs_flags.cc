#include "settings/prefs_flags.h"

#include <chrono>
#include <set>

#include "core/context.h"
#include "core/text.h"
#include "dnsmode/dnsmode.h"

namespace orv::settings {

namespace lite = orv::daemon::v1::lite;
namespace methods = orv::rpc::methods;

namespace {

cli::Completion completeDnsMode(cli::Command&, const std::vector<std::string>&,
                                const std::string& toComplete) {
  cli::Completion c;
  for (const auto& m : dnsmode::All()) {
    if (m.str().starts_with(toComplete)) {
      c.candidates.push_back({m.str(), std::string(dnsmode::Description(m))});
    }
  }
  return c;
}

// Host names of the peers that offer themselves as exit node, asked live
// from the daemon. Any failure gives no candidates and no message: the
// prompt must not fill with errors.
cli::Completion completeExitNode(const DaemonOpener& open, std::chrono::milliseconds limit,
                                 const cli::Command& cmd, const std::string& toComplete) {
  cli::Completion c;
  if (!open) return c;
  orv::Context background;
  auto limited = background.withTimeout(limit);
  auto client = open(cmd);
  if (!client) return c;
  lite::GetStatusResponse resp;
  if (!orv::rpc::unaryCall(limited, **client, methods::GetStatus, lite::GetStatusRequest(),
                           &resp)) {
    return c;
  }
  std::set<std::string> seen;
  for (const auto& peer : resp.peers()) {
    const std::string& name = peer.host_name();
    if (peer.is_self() || !peer.exit_node_option() || name.empty()) continue;
    // A name with control characters would break the completion protocol's
    // lines, one with bidirectional controls would show on the shell's menu
    // in another order; neither could be typed back anyway.
    if (orv::cleanForTerminal(name) != name) continue;
    if (!name.starts_with(toComplete) || !seen.insert(name).second) continue;
    c.candidates.push_back({name, ""});
  }
  return c;
}

}  // namespace

std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    // The last piece has no comma after it: find gives npos, substr takes the rest and the loop
    // ends. For "a, ,b," the pieces are a, a blank, b and an empty one, so the result is a and b.
    auto comma = text.find(',');
    auto piece = orv::trimWhiteSpace(text.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

void prefsFlags::registerCommon(cli::Command& cmd) {
  given_.advertiseSubnetRouter =
      &cmd.stringFlag(&advertiseSubnetRouter, "advertise-subnet-router", 0, "",
                      "comma-separated CIDRs to advertise as a subnet router");
  acceptSubnetFlag_ = &cmd.boolFlag(&acceptSubnetRouter, "accept-subnet-router", 0, false,
                                    "accept subnet routes advertised by other nodes");
  advertiseExitFlag_ = &cmd.boolFlag(&advertiseExitNode, "advertise-exit-node", 0, false,
                                     "advertise this node as an exit node");
  cli::Flag& exitNodeFlag = cmd.stringFlag(&exitNode, "exit-node", 0, "",
                                           "use the specified node as an exit node (by hostname)");
  // The opener is read when completing, after the command is set up.
  exitNodeFlag.complete = [this](cli::Command& cmd, const std::vector<std::string>&,
                                 const std::string& toComplete) {
    if (!completionLimit) return cli::Completion();
    return completeExitNode(openDaemon, completionLimit(), cmd, toComplete);
  };
  given_.exitNode = &exitNodeFlag;
  cli::Flag& dnsModeFlag = cmd.stringFlag(&dnsMode, "dns-mode", 0, "", dnsmode::FlagHelp());
  dnsModeFlag.complete = completeDnsMode;
  given_.dnsMode = &dnsModeFlag;
  given_.portForward = &cmd.stringFlag(
      &portForward, "port-forward", 0, "",
      "comma-separated port forward rules (<local_port>:<remote_addr>:<remote_port>)");
  given_.hostname = &cmd.stringFlag(&hostname, "hostname", 0, "",
                                    "set the hostname registered on the control plane");
}

void prefsFlags::registerFlags(cli::Command& cmd) {
  registerCommon(cmd);
  auto& revokeSubnet = cmd.boolFlag(&revokeSubnetRouter, "revoke-subnet-router", 0, false,
                                    "stop advertising subnet routes");
  auto& reject = cmd.boolFlag(&rejectSubnetRouter, "reject-subnet-router", 0, false,
                              "stop accepting subnet routes advertised by other nodes");
  auto& revokeExit = cmd.boolFlag(&revokeExitNode, "revoke-exit-node", 0, false,
                                  "stop advertising this node as an exit node");
  auto& unsetExit =
      cmd.boolFlag(&unsetExitNode, "unset-exit-node", 0, false, "stop using an exit node");
  auto& revokeForward = cmd.boolFlag(&revokePortForward, "revoke-port-forward", 0, false,
                                     "remove all port forwarding rules");

  // The pairs name flags that registerCommon has stored, so it has to run first. They also keep
  // contradictory values apart: without them --exit-node gw with --unset-exit-node would end as an
  // empty ID, since switches are applied after values.
  cmd.markFlagsMutuallyExclusive({given_.advertiseSubnetRouter->name, revokeSubnet.name});
  cmd.markFlagsMutuallyExclusive({acceptSubnetFlag_->name, reject.name});
  cmd.markFlagsMutuallyExclusive({advertiseExitFlag_->name, revokeExit.name});
  cmd.markFlagsMutuallyExclusive({given_.exitNode->name, unsetExit.name});
  cmd.markFlagsMutuallyExclusive({given_.portForward->name, revokeForward.name});
}

orv::Result<std::optional<lite::SetPrefsRequest>> prefsFlags::buildRequest() const {
  lite::SetPrefsRequest req;
  auto named = addValues(req);
  if (!named) return orv::fail(named.error());
  // The switches are added whatever the values gave.
  const bool switched = addSwitches(req);
  // Nothing named gives nullopt rather than an empty request, and applyPrefsIfAny then makes no
  // call at all.
  if (!switched && !*named) return std::optional<lite::SetPrefsRequest>();
  return std::optional<lite::SetPrefsRequest>(std::move(req));
}

orv::Result<bool> prefsFlags::addValues(lite::SetPrefsRequest& req) const {
  bool named = false;
  // The changed mark tells a flag that was given from one left at its empty default. Given as ""
  // or ",", it yields no route and is refused, because an empty list in the request would mean to
  // stop advertising.
  if (given_.advertiseSubnetRouter->changed) {
    auto routes = splitList(advertiseSubnetRouter);
    if (routes.empty()) {
      return orv::failf(
          "--advertise-subnet-router requires at least one CIDR; use --revoke-subnet-router to "
          "stop advertising");
    }
    for (auto& r : routes) req.mutable_advertise_routes()->add_routes(std::move(r));
    named = true;
  }
  if (given_.exitNode->changed) {
    if (exitNode.empty()) {
      return orv::failf(
          "--exit-node requires a node identifier; use --unset-exit-node to stop using an exit "
          "node");
    }
    req.set_exit_node_id(exitNode);
    named = true;
  }
  if (given_.dnsMode->changed) {
    // The request carries the parsed mode's own text, not what was typed.
    auto mode = dnsmode::Parse(dnsMode);
    if (!mode) return orv::fail(mode.error());
    req.set_dns_mode(mode->str());
    named = true;
  }
  if (given_.portForward->changed) {
    auto rules = splitList(portForward);
    if (rules.empty()) {
      return orv::failf(
          "--port-forward requires at least one rule; use --revoke-port-forward to remove all");
    }
    for (auto& r : rules) req.mutable_port_forwards()->add_rules(std::move(r));
    named = true;
  }
  if (given_.hostname->changed) {
    if (hostname.empty()) return orv::failf("--hostname requires a non-empty value");
    req.set_hostname(hostname);
    named = true;
  }
  return named;
}

bool prefsFlags::addSwitches(lite::SetPrefsRequest& req) const {
  using Set = void (*)(lite::SetPrefsRequest&);
  // Each switch that is on writes its field, even when the value is false or empty. The mutable_
  // calls create the submessage, so clearing a list that is already empty still marks it as
  // present; without them a revocation would look like a setting left alone.
  const std::pair<bool, Set> switches[] = {
      {revokeSubnetRouter,
       [](lite::SetPrefsRequest& r) { r.mutable_advertise_routes()->clear_routes(); }},
      {acceptSubnetRouter, [](lite::SetPrefsRequest& r) { r.set_accept_routes(true); }},
      {rejectSubnetRouter, [](lite::SetPrefsRequest& r) { r.set_accept_routes(false); }},
      {advertiseExitNode, [](lite::SetPrefsRequest& r) { r.set_advertise_exit_node(true); }},
      {revokeExitNode, [](lite::SetPrefsRequest& r) { r.set_advertise_exit_node(false); }},
      {unsetExitNode, [](lite::SetPrefsRequest& r) { r.set_exit_node_id(""); }},
      {revokePortForward,
       [](lite::SetPrefsRequest& r) { r.mutable_port_forwards()->clear_rules(); }},
  };
  bool named = false;
  // On a command registered for login the clearing switches have no flag and stay false.
  for (const auto& [on, set] : switches) {
    if (!on) continue;
    set(req);
    named = true;
  }
  return named;
}

}  // namespace orv::settings
