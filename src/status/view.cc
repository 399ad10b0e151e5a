#include "status/view.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "core/text.h"
#include "encode/json.h"
#include "encode/yaml.h"
#include "term/output.h"

namespace orv::status {

namespace lite = orv::daemon::v1::lite;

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

std::optional<exitNodeView> buildExitNodeView(const lite::Prefs& prefs, const Peers& peers) {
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

std::optional<subnetRouterView> buildSubnetRouterView(const lite::Prefs& prefs,
                                                      const Peers& peers) {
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
    // The routes of this node the controller has approved, by the daemon's
    // bytes; each route once.
    std::set<std::string_view> approved(prefs.primary_routes().begin(),
                                        prefs.primary_routes().end());
    std::map<std::string_view, const char*> states;
    for (const auto& route : prefs.advertise_routes()) {
      states[route] = approved.contains(route) ? "approved" : "pending";
    }
    // Made valid UTF-8, then sorted by their bytes; two routes that read
    // the same once valid give one key, the state of the one whose daemon
    // bytes sort later.
    auto& routes = view.advertising;
    routes.reserve(states.size());
    for (const auto& [route, state] : states) routes.emplace_back(orv::toValidUtf8(route), state);
    std::stable_sort(routes.begin(), routes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    auto last = std::unique(routes.rbegin(), routes.rend(),
                            [](const auto& a, const auto& b) { return a.first == b.first; });
    routes.erase(routes.begin(), last.base());
  }
  view.available = std::move(available);
  return view;
}

statusView buildStatusView(const orv::rpc::StatusReply& reply, bool showPeers, bool all,
                           WallClock::time_point now, PeerForm form) {
  const auto& response = reply.head;
  const auto& peers = reply.peers;
  statusView view;
  view.state = orv::toValidUtf8(displayState(response.state()));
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
  if (showPeers && form == PeerForm::Records) {
    view.peerRecords = peerRecords(peers, all, now);
  } else if (showPeers) {
    view.peers = peerTable(peers, all, now, *reply.bytes);
    view.replyBytes = reply.bytes;
  }
  return view;
}

namespace {

// The rows of the peer table, one text each; `piece` may empty the output
// between two of them. JSON quotes every text anyway.
template <typename Piece>
void writeRows(const Table& rows, orv::encode::JsonWriter& w, Piece& piece) {
  rows.forEachLine([&](std::string_view line) {
    w.text(line);
    piece();
  });
}

// In YAML the rows line up only when they are all written alike: a row
// that must be quoted (one that starts with the blanks of an empty address,
// or holds ": " or " #") would stand a quote's width right of its
// neighbours. So every row takes the quoting the most demanding one needs.
template <typename Piece>
void writeRows(const Table& rows, orv::encode::YamlWriter& w, Piece& piece) {
  orv::encode::YamlWriter::Needs alike;
  rows.forEachLine([&](std::string_view line) {
    const auto needs = orv::encode::YamlWriter::needs(line);
    alike.style = std::max(alike.style, needs.style);
    alike.multiline = alike.multiline || needs.multiline;
  });
  rows.forEachLine([&](std::string_view line) {
    w.text(line, alike);
    piece();
  });
}

// The document, described to a writer (orv::encode::YamlWriter or
// JsonWriter). Every text of the view is clean, and so valid UTF-8, already.
template <typename Writer, typename Piece>
void describe(const statusView& view, Writer& w, Piece&& piece) {
  auto text = [&](std::string_view key, const std::string& value) {
    if (value.empty()) return;
    w.key(key);
    w.text(value);
  };
  auto list = [&](std::string_view key, const std::vector<std::string>& items) {
    if (items.empty()) return;
    w.key(key);
    w.beginList();
    for (const auto& item : items) w.text(item);
    w.end();
  };
  w.beginMap();
  w.key("state");
  w.text(view.state);
  text("ip", view.ip);
  text("hostname", view.host);
  text("login", view.login);
  w.key("version");
  w.text(view.version);
  text("dns_mode", view.dnsMode);
  if (view.exitNode) {
    w.key("exit_node");
    w.beginMap();
    text("advertising", view.exitNode->advertising);
    text("using", view.exitNode->using_);
    list("available", view.exitNode->available);
    w.end();
  }
  if (view.subnetRouter) {
    w.key("subnet_router");
    w.beginMap();
    if (!view.subnetRouter->advertising.empty()) {
      w.key("advertising");
      w.beginMap();
      for (const auto& [route, state] : view.subnetRouter->advertising) {
        w.key(route);
        w.text(state);
      }
      w.end();
    }
    w.key("accept_routes");
    w.boolean(view.subnetRouter->acceptRoutes);
    list("available", view.subnetRouter->available);
    w.end();
  }
  list("port_forwards", view.portForwards);
  if (view.peerRecords && !view.peerRecords->peers.empty()) {
    w.key("peers");
    w.beginList();
    writePeerRecords(*view.peerRecords, w, piece);
    w.end();
  } else if (view.peers.rows() != 0) {
    w.key("peers");
    w.beginList();
    writeRows(view.peers, w, piece);
    w.end();
  }
  w.end();
  w.finish();
}

// The document written into `out`, which `piece` may empty between two
// peer lines.
template <typename Piece>
void writeDocument(const statusView& view, std::string_view format, std::string& out,
                   Piece&& piece) {
  if (format == kJson) {
    orv::encode::JsonWriter w(out);
    describe(view, w, piece);
    out.push_back('\n');
  } else {
    orv::encode::YamlWriter w(out);
    describe(view, w, piece);
  }
}

// The view of the reply's bytes; the decoded peers are freed once it is
// made, before the document is written, unless the records need them.
orv::Result<statusView> readView(std::string replyBytes, bool showPeers, bool all,
                                 WallClock::time_point now, PeerForm form) {
  auto reply = orv::rpc::readStatusReply(std::move(replyBytes));
  if (!reply) return orv::fail(reply.error());
  auto view = buildStatusView(**reply, showPeers, all, now, form);
  if (view.peerRecords) view.peerRecords->reply = std::move(*reply);
  return view;
}

// What the document is handed on in: a large report is never held whole.
constexpr size_t kPieceBytes = 64 * 1024;

// The document of a view, handed to `sink` in pieces as it is written: a
// piece goes once it holds kPieceBytes (a longer line only makes the buffer
// grow), the rest at the end. Printed and rendered reports both come this
// way; only where the pieces go differs.
template <typename Sink>
void writePieces(const statusView& view, std::string_view format, Sink&& sink) {
  std::string out;
  out.reserve(kPieceBytes + kPieceBytes / 4);
  writeDocument(view, format, out, [&] {
    if (out.size() < kPieceBytes) return;
    sink(std::string_view(out));
    out.clear();
  });
  sink(std::string_view(out));
}

}  // namespace

std::string writeStatus(const statusView& view, std::string_view format) {
  std::string document;
  writePieces(view, format, [&](std::string_view piece) { document.append(piece); });
  return document;
}

orv::Result<std::string> renderStatus(std::string replyBytes, bool showPeers, bool all,
                                      std::string_view format, WallClock::time_point now,
                                      PeerForm form) {
  auto read = readView(std::move(replyBytes), showPeers, all, now, form);
  if (!read) return orv::fail(read.error());
  return writeStatus(*read, format);
}

orv::Status printStatus(std::string replyBytes, bool showPeers, bool all, std::string_view format,
                        std::ostream& w, PeerForm form) {
  auto read = readView(std::move(replyBytes), showPeers, all, WallClock::now(), form);
  if (!read) return orv::fail(read.error());
  writePieces(*read, format, [&](std::string_view piece) { w << piece; });
  return orv::term::flushOutput(w);
}

}  // namespace orv::status
