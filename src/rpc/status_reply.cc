#include "rpc/status_reply.h"

#include <optional>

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

// The nesting the generated parser allows (messages and groups together).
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
    while (pos_ < data_.size()) {
      const size_t start = pos_;
      uint32_t tag;
      if (!readTag(tag)) return false;
      if ((tag >> 3) == 6 && (tag & 7) == kLength) {
        std::string_view body;
        if (!readLength(body)) return false;
        PeerView peer;
        if (!readPeer(body, peer)) return false;
        out.peers.push_back(std::move(peer));
        continue;
      }
      if (!skipField(tag, 0)) return false;
      rest.append(data_.substr(start, pos_ - start));
    }
    return true;
  }

 private:
  static bool readPeer(std::string_view body, PeerView& p) {
    StatusReplyReader r(body);
    while (r.pos_ < r.data_.size()) {
      uint32_t tag;
      if (!r.readTag(tag)) return false;
      const uint32_t number = tag >> 3;
      const uint32_t type = tag & 7;
      std::string_view* text = nullptr;
      std::vector<std::string_view>* list = nullptr;
      bool* flag = nullptr;
      switch (number) {
        case 1:
          text = &p.hostName_;
          break;
        case 2:
          text = &p.os_;
          break;
        case 3:
          flag = &p.online_;
          break;
        case 4:
          list = &p.addrs_;
          break;
        case 5:
          flag = &p.isSelf_;
          break;
        case 6:
          text = &p.userLoginName_;
          break;
        case 7:
          text = &p.lastSeen_;
          break;
        case 8:
          flag = &p.exitNodeOption_;
          break;
        case 9:
          flag = &p.exitNode_;
          break;
        case 10:
          list = &p.primaryRoutes_;
          break;
        case 11:
          text = &p.stableId_;
          break;
        case 12:
          text = &p.dnsName_;
          break;
        case 13:
          text = &p.displayName_;
          break;
        default:
          break;
      }
      if ((text || list) && type == kLength) {
        std::string_view value;
        if (!r.readLength(value)) return false;
        if (text) {
          *text = value;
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
    for (int i = 0;; ++i) {
      if (pos_ >= data_.size()) return false;
      const auto b = static_cast<uint8_t>(data_[pos_++]);
      if (i == 4 && b >= 8) return false;
      n |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) break;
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
        if (depth + 1 >= kMaxDepth) return false;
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
};

std::unique_ptr<StatusReply> decodeStatus(std::string bytes) {
  auto out = std::make_unique<StatusReply>();
  out->bytes = std::move(bytes);
  std::string rest;
  StatusReplyReader reader(out->bytes);
  if (!reader.readReply(*out, rest)) return nullptr;
  if (!out->head.ParseFromString(rest)) return nullptr;
  return out;
}

Result<std::unique_ptr<StatusReply>> readStatusReply(std::string bytes) {
  auto reply = decodeStatus(std::move(bytes));
  if (!reply) return fail(unparsableReply(daemon::GetStatus.path));
  return reply;
}

}  // namespace orv::rpc
