// The peers of the status document as records of named fields, for
// scripts: the peers the table lists, in its order, each field a key of its
// own instead of a column of a line.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "rpc/status_reply.h"
#include "status/peers.h"

namespace orv::encode {
class JsonWriter;
class YamlWriter;
}  // namespace orv::encode

namespace orv::status {

// The listed peers, read as they are written: the records are not made
// before the document is, so that a large network is held once, as the
// reply's bytes and their views.
struct PeerRecords {
  std::vector<const rpc::PeerView*> peers;  // into the reply's peers
  WallClock::time_point now;                // what last_seen_ago counts from
  // The reply the peers view, when the records own it.
  std::shared_ptr<const rpc::StatusReply> reply;
};

// The peers the table would list (the self peer never, offline peers only
// with `all`), in its order. They view `peers`, which must outlive the
// records unless the records are given the reply.
PeerRecords peerRecords(const Peers& peers, bool all, WallClock::time_point now);

// Each record as one map of a list that the caller has begun, every text
// cleaned as the rest of the document is and empty ones left out; `piece`
// is called after each record, where the document may be handed on.
void writePeerRecords(const PeerRecords& records, orv::encode::JsonWriter& w,
                      const std::function<void()>& piece);
void writePeerRecords(const PeerRecords& records, orv::encode::YamlWriter& w,
                      const std::function<void()>& piece);

}  // namespace orv::status
