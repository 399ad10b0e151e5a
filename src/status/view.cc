#include "status/view.h"

#include <fmt/core.h>

#include <chrono>
#include <memory>
#include <set>

#include "core/text.h"
#include "encode/json.h"
#include "encode/yaml.h"
#include "term/output.h"

namespace orvctl {

using orv::encode::Node;

std::string displayState(const std::string& state) {
  if (state == "Running") return "Connected";
  if (state == "Stopped") return "Stopped";
  if (state == "Starting") return "Connecting...";
  if (state == "NoBackend") return "Backend initialization failed";
  if (state == "NeedsLogin") return "Not logged in (run: orvctl login)";
  if (state == "NeedsMachineAuth") return "Waiting for admin approval";
  return state;
}

std::string selfDnsName(const Peers& peers) {
  for (const auto& peer : peers) {
    if (peer.is_self()) return std::string(orv::trimDot(peer.dns_name()));
  }
  return "";
}

std::optional<exitNodeView> buildExitNodeView(const pb::Prefs& prefs, const Peers& peers) {
  exitNodeView view;
  if (prefs.advertise_exit_node()) {
    view.advertising = prefs.exit_node_approved() ? "approved" : "pending approval";
  }
  if (!prefs.exit_node_id().empty()) {
    view.using_ = orv::sanitize(prefs.exit_node_host_name().empty() ? prefs.exit_node_id()
                                                                    : prefs.exit_node_host_name());
  }
  for (const auto& peer : peers) {
    if (peer.is_self() || !peer.exit_node_option() || peer.host_name().empty()) continue;
    view.available.push_back(orv::sanitize(peer.host_name()));
  }
  if (view.advertising.empty() && view.using_.empty() && view.available.empty()) {
    return std::nullopt;
  }
  return view;
}

std::optional<subnetRouterView> buildSubnetRouterView(const pb::Prefs& prefs, const Peers& peers) {
  std::vector<std::string> available;
  for (const auto& peer : peers) {
    if (peer.is_self()) continue;
    for (const auto& route : peer.primary_routes()) {
      available.push_back(orv::sanitize(route) + " via " + orv::sanitize(peer.host_name()));
    }
  }
  if (prefs.advertise_routes().empty() && !prefs.accept_routes() && available.empty()) {
    return std::nullopt;
  }
  subnetRouterView view;
  view.acceptRoutes = prefs.accept_routes();
  if (!prefs.advertise_routes().empty()) {
    // The routes of this node the controller has approved. Keys stay as the
    // daemon sent them; the encoders keep any text valid.
    std::set<std::string_view> approved(prefs.primary_routes().begin(),
                                        prefs.primary_routes().end());
    for (const auto& route : prefs.advertise_routes()) {
      view.advertising[route] = approved.contains(route) ? "approved" : "pending";
    }
  }
  view.available = std::move(available);
  return view;
}

statusView buildStatusView(const pb::GetStatusResponse& response, bool showPeers, bool all,
                           WallClock::time_point now) {
  return buildStatusView(response, viewsOf(response.peers()), showPeers, all, now);
}

statusView buildStatusView(const pb::GetStatusResponse& response, const Peers& peers,
                           bool showPeers, bool all, WallClock::time_point now) {
  statusView view;
  view.state = displayState(response.state());
  view.ip = orv::sanitize(response.self_ip());
  view.host = orv::sanitize(selfDnsName(peers));
  view.login = orv::sanitize(response.login_name());
  view.version = orv::sanitize(response.version());
  if (response.has_prefs()) {
    const auto& prefs = response.prefs();
    view.dnsMode = orv::sanitize(prefs.dns_mode());
    view.exitNode = buildExitNodeView(prefs, peers);
    view.subnetRouter = buildSubnetRouterView(prefs, peers);
    view.portForwards.reserve(static_cast<size_t>(prefs.port_forwards_size()));
    for (const auto& rule : prefs.port_forwards()) {
      view.portForwards.push_back(orv::sanitize(rule.listen_addr()) + " -> " +
                                  orv::sanitize(rule.target_addr()));
    }
  }
  if (showPeers) view.peers = peerLines(peers, all, now);
  return view;
}

Node statusDocument(statusView view) {
  auto text = [](Node& map, std::string_view key, std::string& value) {
    if (!value.empty()) map.set(key, Node::string(std::move(value)));
  };
  auto list = [](Node& map, std::string_view key, std::vector<std::string>& items) {
    if (!items.empty()) map.set(key, Node::stringList(std::move(items)));
  };
  Node doc = Node::map();
  doc.set("state", Node::string(std::move(view.state)));
  text(doc, "ip", view.ip);
  text(doc, "hostname", view.host);
  text(doc, "login", view.login);
  doc.set("version", Node::string(std::move(view.version)));
  text(doc, "dns_mode", view.dnsMode);
  if (view.exitNode) {
    Node section = Node::map();
    text(section, "advertising", view.exitNode->advertising);
    text(section, "using", view.exitNode->using_);
    list(section, "available", view.exitNode->available);
    doc.set("exit_node", std::move(section));
  }
  if (view.subnetRouter) {
    Node section = Node::map();
    if (!view.subnetRouter->advertising.empty()) {
      Node advertising = Node::sortedMap();
      for (const auto& [route, state] : view.subnetRouter->advertising) {
        advertising.set(route, Node::string(state));
      }
      section.set("advertising", std::move(advertising));
    }
    section.set("accept_routes", Node::boolean(view.subnetRouter->acceptRoutes));
    list(section, "available", view.subnetRouter->available);
    doc.set("subnet_router", std::move(section));
  }
  list(doc, "port_forwards", view.portForwards);
  list(doc, "peers", view.peers);
  return doc;
}

namespace {

orv::Result<std::string> renderView(statusView view, const std::string& format) {
  Node doc = statusDocument(std::move(view));
  if (format == kJson) {
    auto json = orv::encode::toJson(doc);
    if (!json) return orv::fail(json.error());
    json->push_back('\n');
    return json;
  }
  return orv::encode::toYaml(doc);
}

}  // namespace

orv::Result<std::string> renderStatus(const pb::GetStatusResponse& response, bool showPeers,
                                      bool all, const std::string& format) {
  return renderView(buildStatusView(response, showPeers, all), format);
}

orv::Status printStatus(std::unique_ptr<orv::rpc::StatusWire> reply, bool showPeers, bool all,
                        const std::string& format, std::ostream& w) {
  // The view and the peer table hold their own cleaned copies: with
  // thousands of peers, the reply goes before the table's lines are made, so
  // that the reply and the lines are never held at once.
  const auto now = WallClock::now();
  statusView view = buildStatusView(reply->head, reply->peers, /*showPeers=*/false, all, now);
  std::optional<Table> table;
  if (showPeers) table = peerTable(reply->peers, all, now);
  reply.reset();
  if (table) view.peers = table->lines();
  auto out = renderView(std::move(view), format);
  if (!out) return orv::fail(out.error());
  w << *out;
  return orv::term::flushOutput(w);
}

}  // namespace orvctl
