#include "rpc/status_reply.h"

#include <optional>
#include <vector>

namespace orv::rpc {

namespace {

enum WireType : uint32_t {
  kVarint = 0,
  kFixed64 = 1,
  kLength = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5
};

// The peers' field of the reply, and the fields of a peer, as the schema
// numbers them.
constexpr uint32_t kPeersField = orv::daemon::v1::lite::GetStatusResponse::kPeersFieldNumber;
using Peer = orv::daemon::v1::lite::Peer;

// The nesting the generated parser allows below the reply (messages and
// groups together): the replay of fuzz/corpus/status_reply, whose limit-*
// inputs stand at this depth and one deeper, compares.
constexpr int kMaxDepth = 100;

}  // namespace

// Reads the protobuf wire format over one buffer, as the generated parser of
// the lite runtime does.
class StatusReplyReader {
 public:
  explicit StatusReplyReader(std::string_view data) : data_(data) {}

  // The whole reply: peers into `out.peers`, every other field copied to
  // `rest` for the generated parser.
  bool readReply(StatusReply& out, std::string& rest) {
    const size_t peers = countPeers();
    out.peers.reserve(peers);
    // Usually an IPv4 and an IPv6 address each, and routes for a few.
    out.lists.reserve(2 * peers + peers / 8);
    const char* base = data_.data();
    while (pos_ < data_.size()) {
      const size_t start = pos_;
      uint32_t tag;
      if (!readTag(tag)) return false;
      if ((tag >> 3) == kPeersField && (tag & 7) == kLength) {
        std::string_view body;
        if (!readLength(body)) return false;
        PeerView& peer = out.peers.emplace_back();
        if (!readPeer(body, base, peer)) return false;
        // A peer's addresses and routes may come interleaved; they are kept
        // in order, addresses first.
        peer.listStart_ = static_cast<uint32_t>(out.lists.size());
        peer.addrCount_ = static_cast<uint32_t>(addrs_.size());
        peer.routeCount_ = static_cast<uint32_t>(routes_.size());
        out.lists.insert(out.lists.end(), addrs_.begin(), addrs_.end());
        out.lists.insert(out.lists.end(), routes_.begin(), routes_.end());
        continue;
      }
      if (!skipField(tag, 0)) return false;
      rest.append(data_.substr(start, pos_ - start));
    }
    // The array is complete and moves no more.
    for (auto& peer : out.peers) peer.lists_ = out.lists.data() + peer.listStart_;
    return true;
  }

 private:
  // The peers in the reply, counted before they are read so that their
  // array is laid out once. A reply that breaks off is refused by the
  // reading that follows.
  size_t countPeers() const {
    StatusReplyReader r(data_);
    size_t peers = 0;
    while (r.pos_ < r.data_.size()) {
      uint32_t tag;
      if (!r.readTag(tag) || !r.skipField(tag, 0)) break;
      if ((tag >> 3) == kPeersField && (tag & 7) == kLength) ++peers;
    }
    return peers;
  }

  // One peer: its texts as offsets from `base`, its lists into addrs_ and
  // routes_.
  bool readPeer(std::string_view body, const char* base, PeerView& p) {
    using Text = PeerView::Text;
    addrs_.clear();
    routes_.clear();
    p.base_ = base;
    StatusReplyReader r(body);
    while (r.pos_ < r.data_.size()) {
      uint32_t tag;
      if (!r.readTag(tag)) return false;
      const uint32_t number = tag >> 3;
      const uint32_t type = tag & 7;
      int text = -1;
      std::vector<std::string_view>* list = nullptr;
      bool* flag = nullptr;
      switch (number) {
        case Peer::kHostNameFieldNumber:
          text = Text::kHostName;
          break;
        case Peer::kOsFieldNumber:
          text = Text::kOs;
          break;
        case Peer::kOnlineFieldNumber:
          flag = &p.online_;
          break;
        case Peer::kAddrsFieldNumber:
          list = &addrs_;
          break;
        case Peer::kIsSelfFieldNumber:
          flag = &p.isSelf_;
          break;
        case Peer::kUserLoginNameFieldNumber:
          text = Text::kUserLoginName;
          break;
        case Peer::kLastSeenFieldNumber:
          text = Text::kLastSeen;
          break;
        case Peer::kExitNodeOptionFieldNumber:
          flag = &p.exitNodeOption_;
          break;
        case Peer::kExitNodeFieldNumber:
          flag = &p.exitNode_;
          break;
        case Peer::kPrimaryRoutesFieldNumber:
          list = &routes_;
          break;
        case Peer::kStableIdFieldNumber:
          text = Text::kStableId;
          break;
        case Peer::kDnsNameFieldNumber:
          text = Text::kDnsName;
          break;
        case Peer::kDisplayNameFieldNumber:
          text = Text::kDisplayName;
          break;
        default:
          break;
      }
      if ((text >= 0 || list) && type == kLength) {
        std::string_view value;
        if (!r.readLength(value)) return false;
        if (text >= 0) {
          p.texts_[text] = {static_cast<uint32_t>(value.data() - base),
                            static_cast<uint32_t>(value.size())};
        } else {
          list->push_back(value);
        }
      } else if (flag && type == kVarint) {
        uint64_t v;
        if (!r.readVarint(v)) return false;
        *flag = v != 0;
      } else if (!r.skipField(tag, 1)) {
        // A field of another number or wire type is kept as unknown by the
        // generated parser, which the reply never shows.
        return false;
      }
    }
    return true;
  }

  bool readVarint(uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 70; shift += 7) {
      if (pos_ >= data_.size()) return false;
      const auto b = static_cast<uint8_t>(data_[pos_++]);
      if (shift < 64) v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }

  // A varint of at most five bytes, cut to 32 bits, as tags are read.
  bool readVarint32(uint32_t& v) {
    // Tags of the fields of a reply fit in one byte.
    if (pos_ < data_.size() && static_cast<uint8_t>(data_[pos_]) < 0x80) {
      v = static_cast<uint8_t>(data_[pos_++]);
      return true;
    }
    v = 0;
    for (int i = 0; i < 5; ++i) {
      if (pos_ >= data_.size()) return false;
      const auto b = static_cast<uint8_t>(data_[pos_++]);
      v |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }

  bool readTag(uint32_t& tag) {
    if (!readVarint32(tag)) return false;
    const uint32_t type = tag & 7;
    return (tag >> 3) != 0 && type != kEndGroup && type <= kFixed32;
  }

  // A length: at most five bytes, the fifth below 8, and not near 2^31.
  bool readLength(std::string_view& out) {
    uint32_t n = 0;
    if (pos_ < data_.size() && static_cast<uint8_t>(data_[pos_]) < 0x80) {
      n = static_cast<uint8_t>(data_[pos_++]);  // a text under 128 bytes
    } else {
      for (int i = 0;; ++i) {
        if (pos_ >= data_.size()) return false;
        const auto b = static_cast<uint8_t>(data_[pos_++]);
        if (i == 4 && b >= 8) return false;
        n |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) break;
      }
    }
    if (n > 0x7FFFFFFFu - 16 || n > data_.size() - pos_) return false;
    out = data_.substr(pos_, n);
    pos_ += n;
    return true;
  }

  // Skips the value of a field whose tag was read; a group up to its end.
  bool skipField(uint32_t tag, int depth) {
    switch (tag & 7) {
      case kVarint: {
        uint64_t v;
        return readVarint(v);
      }
      case kFixed64:
        if (data_.size() - pos_ < 8) return false;
        pos_ += 8;
        return true;
      case kFixed32:
        if (data_.size() - pos_ < 4) return false;
        pos_ += 4;
        return true;
      case kLength: {
        std::string_view ignored;
        return readLength(ignored);
      }
      case kStartGroup: {
        // `depth` messages and groups hold this one.
        if (depth + 1 > kMaxDepth) return false;
        const uint32_t number = tag >> 3;
        while (true) {
          uint32_t inner;
          if (!readVarint32(inner) || (inner >> 3) == 0) return false;
          if ((inner & 7) == kEndGroup) return (inner >> 3) == number;
          if ((inner & 7) > kFixed32) return false;
          if (!skipField(inner, depth + 1)) return false;
        }
      }
      default:
        return false;
    }
  }

  std::string_view data_;
  size_t pos_ = 0;
  // The lists of the peer being read, reused from peer to peer.
  std::vector<std::string_view> addrs_, routes_;
};

std::unique_ptr<StatusReply> decodeStatus(std::string bytes) {
  auto out = std::make_unique<StatusReply>();
  out->bytes = std::make_shared<const std::string>(std::move(bytes));
  std::string rest;
  StatusReplyReader reader(*out->bytes);
  if (!reader.readReply(*out, rest)) return nullptr;
  if (!out->head.ParseFromString(rest)) return nullptr;
  return out;
}

Result<std::unique_ptr<StatusReply>> readStatusReply(std::string bytes) {
  auto reply = decodeStatus(std::move(bytes));
  if (!reply) return fail(unparsableReply(methods::GetStatus.path));
  return reply;
}

}  // namespace orv::rpc
