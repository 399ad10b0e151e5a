// GetStatusResponse read straight from its encoded bytes. The peers, which
// are most of a large reply, are not parsed into messages (a heap object and
// a string per field each): every text of a peer is a view into the one
// buffer the reply arrived in. The other fields, a few hundred bytes, are
// parsed by the generated code. The reading is that of the generated parser:
// the same values, and the same inputs refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rpc/daemon_client.h"

namespace orv::rpc {

// A peer of the status reply; the accessors mirror the generated ones.
class PeerView {
 public:
  std::string_view host_name() const { return hostName_; }
  std::string_view os() const { return os_; }
  bool online() const { return online_; }
  const std::vector<std::string_view>& addrs() const { return addrs_; }
  int addrs_size() const { return static_cast<int>(addrs_.size()); }
  bool is_self() const { return isSelf_; }
  std::string_view user_login_name() const { return userLoginName_; }
  std::string_view last_seen() const { return lastSeen_; }
  bool exit_node_option() const { return exitNodeOption_; }
  bool exit_node() const { return exitNode_; }
  const std::vector<std::string_view>& primary_routes() const { return primaryRoutes_; }
  std::string_view stable_id() const { return stableId_; }
  std::string_view dns_name() const { return dnsName_; }
  std::string_view display_name() const { return displayName_; }

 private:
  friend class StatusReplyReader;
  std::string_view hostName_, os_, userLoginName_, lastSeen_, stableId_, dnsName_, displayName_;
  std::vector<std::string_view> addrs_, primaryRoutes_;
  bool online_ = false, isSelf_ = false, exitNodeOption_ = false, exitNode_ = false;
};

// A decoded reply: the fields but the peers, parsed, and the peers as views
// into `bytes`, which is why it is never copied.
struct StatusReply {
  StatusReply() = default;
  StatusReply(const StatusReply&) = delete;
  StatusReply& operator=(const StatusReply&) = delete;

  std::string bytes;
  orv::daemon::v1::lite::GetStatusResponse head;  // every field but peers
  std::vector<PeerView> peers;
};

// Decodes an encoded GetStatusResponse; nullptr when the generated parser
// would refuse the bytes.
std::unique_ptr<StatusReply> decodeStatus(std::string bytes);

// The same, failing like a reply the RPC layer cannot parse.
Result<std::unique_ptr<StatusReply>> readStatusReply(std::string bytes);

}  // namespace orv::rpc
