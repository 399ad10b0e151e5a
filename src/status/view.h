// The status report: the daemon's state as one YAML or JSON document.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "rpc/status_reply.h"
#include "status/peers.h"
#include "status/records.h"
#include "status/table.h"

namespace orv::status {

// The report's formats.
inline constexpr std::string_view kYaml = "yaml";
inline constexpr std::string_view kJson = "json";

// How the peers stand under `peers`: the table's lines, for people, or one
// record of named fields a peer, for scripts.
enum class PeerForm { Table, Records };

// The exit_node section.
struct exitNodeView {
  std::string advertising;             // advertising; omitted when empty
  std::string using_;                  // using ("using" is a keyword); omitted when empty
  std::vector<std::string> available;  // available; omitted when empty
};

// The subnet_router section.
struct subnetRouterView {
  // advertising, omitted when empty: route → "approved" or "pending", the
  // routes clean and sorted by their bytes, each once.
  std::vector<std::pair<std::string, std::string>> advertising;
  bool acceptRoutes = false;           // accept_routes; always written
  std::vector<std::string> available;  // available; omitted when empty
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
  Table peers;  // peers: the peer table, one text per row; omitted without rows
  // peers as records instead of the table, when asked for; omitted without
  // a peer to list.
  std::optional<PeerRecords> peerRecords;

  // The reply's bytes, where the peer table finds the cells it refers to.
  std::shared_ptr<const std::string> replyBytes;
};

// The daemon's state word as a sentence for people.
std::string displayState(const std::string& state);

// The self peer's DNS name without its final dot, or "".
std::string selfDnsName(const Peers& peers);

std::optional<exitNodeView> buildExitNodeView(const orv::daemon::v1::lite::Prefs& prefs,
                                              const Peers& peers);
std::optional<subnetRouterView> buildSubnetRouterView(const orv::daemon::v1::lite::Prefs& prefs,
                                                      const Peers& peers);

// The view of a decoded reply: every daemon text is cleaned here, each
// once, so that the writer writes the view as it stands; only the peers as
// records are cleaned as they are written, from the reply's peers, which
// must then outlive the view. The view shares the reply's bytes that its
// peer table refers to; the reply itself need not outlive it otherwise.
statusView buildStatusView(const orv::rpc::StatusReply& reply, bool showPeers, bool all,
                           WallClock::time_point now = WallClock::now(),
                           PeerForm form = PeerForm::Table);

// The view written as the document: indented JSON with a final line feed
// when format is kJson, else YAML. Keys in record order, empty fields left
// out.
std::string writeStatus(const statusView& view, std::string_view format);

// The road of the status report, from the GetStatus reply's bytes to the
// document: reader, view, peer rows, writer. The decoded peers are freed
// once the view is made, before the document is written (the records,
// written from them, keep them to the end). The document is the pieces
// printStatus writes, collected.
orv::Result<std::string> renderStatus(std::string replyBytes, bool showPeers, bool all,
                                      std::string_view format,
                                      WallClock::time_point now = WallClock::now(),
                                      PeerForm form = PeerForm::Table);

// The same road, the document written to `w` in pieces as it is made, so
// that a large report is never held whole; then `w` is flushed.
orv::Status printStatus(std::string replyBytes, bool showPeers, bool all, std::string_view format,
                        std::ostream& w, PeerForm form = PeerForm::Table);

}  // namespace orv::status
