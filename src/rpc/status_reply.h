// GetStatusResponse read straight from its encoded bytes. The peers, which
// are most of a large reply, are not parsed into messages (a heap object and
// a string per field each): every text of a peer is a view into the one
// buffer the reply arrived in. The other fields, a few hundred bytes, are
// parsed by the generated code. The reading is that of the generated parser:
// the same values, and the same inputs refused.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rpc/daemon_client.h"

namespace orv::rpc {

// A peer of the status reply; the accessors mirror the generated ones. Ten
// thousand of them are held at once, so a peer is small: its texts are
// offsets into the reply's bytes, its lists views in one array the reply
// holds for all peers.
class PeerView {
 public:
  std::string_view host_name() const { return text(kHostName); }
  std::string_view os() const { return text(kOs); }
  bool online() const { return online_; }
  std::span<const std::string_view> addrs() const { return {lists_, addrCount_}; }
  int addrs_size() const { return static_cast<int>(addrCount_); }
  bool is_self() const { return isSelf_; }
  std::string_view user_login_name() const { return text(kUserLoginName); }
  std::string_view last_seen() const { return text(kLastSeen); }
  bool exit_node_option() const { return exitNodeOption_; }
  bool exit_node() const { return exitNode_; }
  std::span<const std::string_view> primary_routes() const {
    return {lists_ + addrCount_, routeCount_};
  }
  std::string_view stable_id() const { return text(kStableId); }
  std::string_view dns_name() const { return text(kDnsName); }
  std::string_view display_name() const { return text(kDisplayName); }

 private:
  friend class StatusReplyReader;
  enum Text : uint8_t {
    kHostName,
    kOs,
    kUserLoginName,
    kLastSeen,
    kStableId,
    kDnsName,
    kDisplayName,
    kTexts
  };
  // 32 bits: a reply is at most 64 MiB.
  struct Range {
    uint32_t offset = 0;
    uint32_t size = 0;
  };
  std::string_view text(Text t) const { return {base_ + texts_[t].offset, texts_[t].size}; }

  const char* base_ = nullptr;               // the reply's bytes
  const std::string_view* lists_ = nullptr;  // the addresses, then the routes
  Range texts_[kTexts];
  uint32_t listStart_ = 0;  // where lists_ begins in the reply's array
  uint32_t addrCount_ = 0;
  uint32_t routeCount_ = 0;
  bool online_ = false, isSelf_ = false, exitNodeOption_ = false, exitNode_ = false;
};

// A decoded reply: the fields but the peers, parsed, and the peers as views
// into `bytes`, which is why it is never copied.
struct StatusReply {
  StatusReply() = default;
  StatusReply(const StatusReply&) = delete;
  StatusReply& operator=(const StatusReply&) = delete;

  // Shared, so that what is made of the peers' texts can keep them.
  std::shared_ptr<const std::string> bytes;
  orv::daemon::v1::lite::GetStatusResponse head;  // every field but peers
  std::vector<PeerView> peers;
  std::vector<std::string_view> lists;  // every peer's addresses and routes
};

// Decodes an encoded GetStatusResponse; nullptr when the generated parser
// would refuse the bytes.
std::unique_ptr<StatusReply> decodeStatus(std::string bytes);

// The same, failing like a reply the RPC layer cannot parse.
Result<std::unique_ptr<StatusReply>> readStatusReply(std::string bytes);

}  // namespace orv::rpc
