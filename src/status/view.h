// The status report: the daemon's state as one YAML or JSON document.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "encode/node.h"
#include "rpc/daemon_client.h"
#include "status/peers.h"

namespace orvctl {

// The report's formats.
inline constexpr std::string_view kYaml = "yaml";
inline constexpr std::string_view kJson = "json";

// The exit_node section.
struct exitNodeView {
  std::string advertising;             // advertising; omitted when empty
  std::string using_;                  // using ("using" is a keyword); omitted when empty
  std::vector<std::string> available;  // available; omitted when empty
};

// The subnet_router section.
struct subnetRouterView {
  std::map<std::string, std::string> advertising;  // advertising; omitted when empty
  bool acceptRoutes = false;                       // accept_routes; always written
  std::vector<std::string> available;              // available; omitted when empty
};

// The document, in key order.
struct statusView {
  std::string state;                             // state; always written
  std::string ip;                                // ip
  std::string host;                              // hostname
  std::string login;                             // login
  std::string version;                           // version; always written
  std::string dnsMode;                           // dns_mode
  std::optional<exitNodeView> exitNode;          // exit_node
  std::optional<subnetRouterView> subnetRouter;  // subnet_router
  std::vector<std::string> portForwards;         // port_forwards
  std::vector<std::string> peers;                // peers
};

// The daemon's state word as a sentence for people.
std::string displayState(const std::string& state);

// The self peer's DNS name without its final dot, or "".
std::string selfDnsName(const Peers& peers);

std::optional<exitNodeView> buildExitNodeView(const pb::Prefs& prefs, const Peers& peers);
std::optional<subnetRouterView> buildSubnetRouterView(const pb::Prefs& prefs, const Peers& peers);

// The view of a reply: its fields but the peers, and its peers.
statusView buildStatusView(const pb::GetStatusResponse& head, const Peers& peers, bool showPeers,
                           bool all, WallClock::time_point now = WallClock::now());
// The same for a parsed reply with its peers in it.
statusView buildStatusView(const pb::GetStatusResponse& response, bool showPeers, bool all,
                           WallClock::time_point now = WallClock::now());

// The view as a document: keys in record order, empty fields left out.
orv::encode::Node statusDocument(statusView view);

// The bytes printStatus writes: indented JSON with a final line feed when
// format is kJson, else YAML.
orv::Result<std::string> renderStatus(const pb::GetStatusResponse& response, bool showPeers,
                                      bool all, const std::string& format);

// Renders the whole report first, then writes it to `w` and flushes it. The
// reply is consumed: it is freed before encoding.
orv::Status printStatus(std::unique_ptr<orv::rpc::StatusWire> reply, bool showPeers, bool all,
                        const std::string& format, std::ostream& w);

}  // namespace orvctl
